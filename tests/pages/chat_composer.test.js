// The chat composer: keys, pasting and choosing pictures, shrinking them,
// dropping them on the column, and sending.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { request, startStandIn, apiRequests } = require('./harness');
const { openShellPage, argsOf, settled, quiet, hold, waitFor } = require('./fake_shell');

const fault = (server, json) => request(server, 'POST', '/__control/fault', { json });

// In the page: picture files drawn on a canvas, and the JPEG the composer should make of one.
function pictureHelpers() {
  window.__picture = async (w, h, type = 'image/png') => {
    const c = new OffscreenCanvas(w, h);
    const g = c.getContext('2d');
    g.fillStyle = '#d2553c';
    g.fillRect(0, 0, w, h);
    g.fillStyle = '#4fd1ae';
    g.fillRect(w / 4, h / 4, w / 2, h / 2);
    return new File([await c.convertToBlob({ type })], 'plate.png', { type });
  };
  window.__jpeg = async (file, w, h, quality) => {
    const c = document.createElement('canvas');
    c.width = w;
    c.height = h;
    c.getContext('2d').drawImage(await createImageBitmap(file), 0, 0, w, h);
    return c.toDataURL('image/jpeg', quality);
  };
  window.__size = async (url) => {
    const b = await createImageBitmap(await (await fetch(url)).blob());
    return [b.width, b.height];
  };
}

async function openComposer(t, { seed, standIn = {} } = {}) {
  const server = await startStandIn(t, { devSignedIn: true, replyDelayMs: 1e9, ...standIn });
  if (seed) await seed(server);
  // The paused clock keeps the poll out of the way.
  const opened = await openShellPage(t, 'index.html', {
    server,
    clock: true,
    init: pictureHelpers,
  });
  await waitFor(
    () => opened.page.evaluate(() => state.chatLoaded && document.activeElement.id === 'text'),
    {
      message: 'composer ready',
    },
  );
  await quiet(opened.page);
  return opened;
}

const composer = (page) =>
  page.evaluate(() => ({
    text: document.getElementById('text').value,
    error: document.getElementById('cerr').textContent,
    thumb: (document.querySelector('#thumb .thumb img') || {}).src || null,
    photo: state.photo && state.photo.url,
    sendDisabled: document.getElementById('send').disabled,
  }));

test('Enter sends once, Shift+Enter adds a line, blanks and composing send nothing', async (t) => {
  const { server, page, errors } = await openComposer(t);
  const enter = (init) =>
    page.evaluate((i) => {
      const e = new KeyboardEvent('keydown', {
        key: 'Enter',
        bubbles: true,
        cancelable: true,
        ...i,
      });
      document.getElementById('text').dispatchEvent(e);
      return e.defaultPrevented;
    }, init);

  await page.keyboard.type('   ');
  await page.keyboard.press('Enter');
  assert.equal(await enter({ isComposing: true }), false);
  assert.equal(await enter({ keyCode: 229 }), false);
  await page.fill('#text', 'ciorbă');
  assert.equal(await enter({ isComposing: true }), false);
  await page.keyboard.press('Shift+Enter');
  await page.keyboard.type('cu smântână');
  assert.equal((await composer(page)).text, 'ciorbă\ncu smântână');
  await quiet(page);
  assert.equal(argsOf(server, 'chat_send').length, 0);

  // Two Enters while the first is on its way: one message. What was sent leaves the box; text typed meanwhile stays.
  const release = await hold(page, 'chat_send');
  await page.keyboard.press('Enter');
  assert.equal((await composer(page)).sendDisabled, true);
  await page.keyboard.press('Enter');
  await page.keyboard.type(' și pâine');
  release();
  await settled(page, 'chat_send');
  assert.deepEqual(argsOf(server, 'chat_send'), [{ body: 'ciorbă\ncu smântână', photo: null }]);
  const after = await composer(page);
  assert.deepEqual([after.text, after.sendDisabled], ['și pâine', false]);
  const last = await page.evaluate(() => {
    const m = state.messages.at(-1);
    const shown = [...document.querySelectorAll('#thread > *')].slice(-2).map((n) => n.className);
    return { body: m.body, status: m.status, shown };
  });
  assert.deepEqual(last, {
    body: 'ciorbă\ncu smântână',
    status: 'pending',
    shown: ['msg user', 'typing'],
  });
  assert.deepEqual(errors, []);
});

test('the text box grows with its content up to 140 px', async (t) => {
  const { page } = await openComposer(t);
  const height = () =>
    page.evaluate(() => document.getElementById('text').getBoundingClientRect().height);
  const one = await height();
  await page.keyboard.type('a');
  await page.keyboard.press('Shift+Enter');
  await page.keyboard.type('b');
  const two = await height();
  assert.ok(two > one, `${two} > ${one}`);
  for (let i = 0; i < 12; i++) await page.keyboard.press('Shift+Enter');
  assert.equal(await height(), 140);
});

test('pasting a picture attaches it; pasting text is left alone', async (t) => {
  const { page } = await openComposer(t);
  const prevented = await page.evaluate(async () => {
    const ta = document.getElementById('text');
    const paste = (dt) => {
      const e = new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true });
      ta.dispatchEvent(e);
      return e.defaultPrevented;
    };
    const text = new DataTransfer();
    text.setData('text/plain', 'salut');
    const picture = new DataTransfer();
    picture.items.add(await window.__picture(40, 30));
    return [paste(text), paste(picture)];
  });
  assert.deepEqual(prevented, [false, true]);
  await waitFor(async () => (await composer(page)).thumb, { message: 'thumbnail' });
  assert.match((await composer(page)).thumb, /^data:image\/jpeg;base64,/);
});

test('a picture is shrunk to 1600 px on its longer side and sent as JPEG at 0.85', async (t) => {
  const cases = [
    [4000, 3000, 1600, 1200],
    [1000, 800, 1000, 800],
    [1200, 4000, 480, 1600],
  ];
  const { page } = await openComposer(t);
  for (const [w, h, ew, eh] of cases) {
    const got = await page.evaluate(
      async ([w, h, ew, eh]) => {
        const file = await window.__picture(w, h);
        await attach(file);
        return {
          size: await window.__size(state.photo.url),
          b64: state.photo.b64 === state.photo.url.slice('data:image/jpeg;base64,'.length),
          at85: state.photo.url === (await window.__jpeg(file, ew, eh, 0.85)),
          at92: state.photo.url === (await window.__jpeg(file, ew, eh, 0.92)),
          thumb: document.querySelector('#thumb .thumb img').src === state.photo.url,
          focused: document.activeElement.id,
        };
      },
      [w, h, ew, eh],
    );
    assert.deepEqual(
      got,
      { size: [ew, eh], b64: true, at85: true, at92: false, thumb: true, focused: 'text' },
      `${w}×${h}`,
    );
  }
});

test('the picker attaches the chosen file and can choose it again', async (t) => {
  const { page } = await openComposer(t);
  const png = Buffer.from(
    await page.evaluate(async () => {
      const bytes = new Uint8Array(await (await window.__picture(64, 48)).arrayBuffer());
      return btoa(String.fromCharCode(...bytes));
    }),
    'base64',
  );
  const chooser = page.waitForEvent('filechooser');
  await page.click('#pick');
  await (await chooser).setFiles({ name: 'farfurie.png', mimeType: 'image/png', buffer: png });
  await waitFor(async () => (await composer(page)).photo, { message: 'picture kept' });
  assert.deepEqual(await page.evaluate(() => window.__size(state.photo.url)), [64, 48]);
  assert.equal(await page.evaluate(() => document.getElementById('file').value), '');
});

test('a file that is no picture shows the error and keeps the earlier picture', async (t) => {
  const { page } = await openComposer(t);
  await page.fill('#text', 'prânz');
  await page.evaluate(async () => attach(await window.__picture(50, 40)));
  const first = await composer(page);
  await page.evaluate(() => attach(new File(['nu e o poză'], 'notă.txt', { type: 'text/plain' })));
  let s = await composer(page);
  assert.equal(s.error, 'Poza e prea mare sau nu e o imagine.');
  assert.deepEqual([s.photo, s.thumb], [first.photo, first.thumb]);

  // A good picture clears the error and replaces the first one.
  await page.evaluate(async () => attach(await window.__picture(60, 40)));
  s = await composer(page);
  assert.equal(s.error, '');
  assert.notEqual(s.photo, first.photo);

  // "×" drops it and leaves the text alone.
  assert.equal(await page.getAttribute('#thumb button', 'aria-label'), 'Scoate poza');
  await page.click('#thumb button');
  s = await composer(page);
  assert.deepEqual([s.photo, s.thumb, s.text], [null, null, 'prânz']);
});

test('dragging over the column shows the drop zone; a drop attaches only pictures', async (t) => {
  const { page } = await openComposer(t);
  const drag = (steps) =>
    page.evaluate(async (steps) => {
      const out = [];
      for (const [type, sel, what] of steps) {
        const dt = new DataTransfer();
        if (what === 'text') dt.setData('text/plain', 'salut');
        if (what === 'file') dt.items.add(new File(['x'], 'a.txt', { type: 'text/plain' }));
        if (what === 'picture') dt.items.add(await window.__picture(30, 20));
        const e = new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true });
        document.querySelector(sel).dispatchEvent(e);
        out.push([e.defaultPrevented, document.getElementById('chat').classList.contains('drag')]);
      }
      return out;
    }, steps);

  // Entering a child counts twice; the zone stays until both are left.
  assert.deepEqual(
    await drag([
      ['dragenter', '#chat', 'text'],
      ['dragenter', '#thread', 'text'],
      ['dragover', '#thread', 'text'],
      ['dragleave', '#chat', 'text'],
      ['dragleave', '#thread', 'text'],
    ]),
    [
      [true, true],
      [true, true],
      [true, true],
      [false, true],
      [false, false],
    ],
  );
  // Extra leaves never take the count below zero.
  assert.deepEqual(
    (
      await drag([
        ['dragleave', '#chat', 'text'],
        ['dragleave', '#chat', 'text'],
        ['dragenter', '#chat', 'text'],
        ['dragenter', '#thread', 'text'],
        ['dragleave', '#thread', 'text'],
      ])
    ).map((x) => x[1]),
    [false, false, true, true, true],
  );
  for (const what of ['text', 'file']) {
    assert.deepEqual(await drag([['drop', '#thread', what]]), [[true, false]]);
    assert.equal((await composer(page)).photo, null);
  }
  await drag([
    ['dragenter', '#chat', 'picture'],
    ['drop', '#composer', 'picture'],
  ]);
  await waitFor(async () => (await composer(page)).thumb, { message: 'dropped picture attached' });
});

test('a picture alone is sent with an empty text and shown without fetching it', async (t) => {
  const { server, page } = await openComposer(t);
  await page.evaluate(async () => attach(await window.__picture(80, 60)));
  const { photo } = await composer(page);
  await page.click('#send');
  await settled(page, 'chat_send');
  const [args] = argsOf(server, 'chat_send');
  assert.equal(args.body, '');
  assert.equal('data:image/jpeg;base64,' + args.photo, photo);

  const shown = await page.evaluate(() => {
    const m = state.messages.at(-1);
    const img = document.querySelector(`img[data-photo="${m.id}"]`);
    return {
      cached: state.photos.get(m.id),
      src: img && img.getAttribute('src'),
      kept: state.photo,
    };
  });
  assert.deepEqual(shown, { cached: photo, src: photo, kept: null });
  assert.equal((await composer(page)).thumb, null);
  await quiet(page);
  assert.equal(argsOf(server, 'photo').length, 1, 'only the seeded photo is fetched');
});

test('a failed send keeps the text and the picture', async (t) => {
  const cases = [
    {
      name: 'no answer',
      fault: { drop: true },
      error: 'Nu ajung la Tolvera. Verifică internetul și mai încearcă o dată.',
    },
    {
      name: 'the service’s text',
      fault: { status: 422, json: { message: 'Prea lung.' } },
      error: 'Prea lung.',
    },
    {
      name: 'no text',
      fault: { status: 503, json: {} },
      error: 'Ceva n-a mers. Mai încearcă o dată.',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const { server, page } = await openComposer(t, {
        seed: (s) => fault(s, { method: 'POST', path: '/chat', ...c.fault }),
      });
      await page.fill('#text', 'cartofi');
      await page.evaluate(async () => attach(await window.__picture(40, 40)));
      const before = await composer(page);
      await page.keyboard.press('Enter');
      await settled(page, 'chat_send');
      const s = await composer(page);
      assert.deepEqual(s, { ...before, error: c.error });
      assert.equal(await page.evaluate(() => state.sending), false);
      assert.equal(argsOf(server, 'chat_send').length, 1);
    });
  }
});

test('a send answered 401 signs out without telling the service', async (t) => {
  const { server, page } = await openComposer(t, {
    seed: (s) => fault(s, { method: 'POST', path: '/chat', status: 401, json: {} }),
  });
  await page.fill('#text', 'ouă');
  await page.keyboard.press('Enter');
  await waitFor(() => page.evaluate(() => !!document.querySelector('.gate')), {
    message: 'sign-in screen',
  });
  assert.equal(await page.evaluate(() => state.me), null);
  assert.equal(server.requests.filter((r) => r.path === '/api/v1/auth/logout').length, 0);
});

test('a send taken but answered without its body reloads the thread and frees the composer', async (t) => {
  const { server, page, errors } = await openComposer(t);
  // The service takes the message; the answer's body is lost after the status line.
  await page.route('**/__dev/chat_send', async (route) => {
    await route.fetch();
    await route.fulfill({ contentType: 'application/json', body: '{"data":null,"status":201}' });
  });
  const loads = () =>
    apiRequests(server, 'GET', '/chat').filter((r) => r.apiPath === '/chat').length;
  const before = loads();
  await page.fill('#text', 'supă de roșii');
  await page.press('#text', 'Enter');
  await waitFor(() => page.evaluate(() => state.messages.some((m) => m.body === 'supă de roșii')), {
    message: 'the message from the reloaded thread',
  });
  assert.equal(loads(), before + 1);
  const after = await composer(page);
  assert.deepEqual([after.text, after.error, after.sendDisabled], ['', '', false]);
  assert.deepEqual(errors, []);
});

test('the last picture chosen wins, and see-through pixels turn white', async (t) => {
  const { page, errors } = await openComposer(t);
  const got = await page.evaluate(async () => {
    const big = await __picture(6000, 4500, 'image/jpeg');
    const clear = new OffscreenCanvas(100, 80);
    clear.getContext('2d');
    const small = new File([await clear.convertToBlob()], 'clear.png', { type: 'image/png' });
    // The big one is chosen first and takes longer to decode.
    const first = attach(big);
    await attach(small);
    await first;
    const b = await createImageBitmap(await (await fetch(state.photo.url)).blob());
    const g = new OffscreenCanvas(b.width, b.height).getContext('2d');
    g.drawImage(b, 0, 0);
    return {
      size: [b.width, b.height],
      thumb: document.querySelector('#thumb img').src === state.photo.url,
      pixel: [...g.getImageData(50, 40, 1, 1).data],
    };
  });
  assert.deepEqual(got.size, [100, 80]);
  assert.equal(got.thumb, true);
  assert.ok(
    got.pixel.slice(0, 3).every((v) => v >= 250),
    `pixel ${got.pixel}`,
  );
  assert.deepEqual(errors, []);
});
