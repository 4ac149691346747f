// The chat thread of the main window: bubbles, photos, retry, typing dots,
// the greeting and where the view stays.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { request, apiRequests, startStandIn } = require('./harness');
const { openShellPage, argsOf, quiet, hold, waitFor } = require('./fake_shell');

const fault = (server, json) => request(server, 'POST', '/__control/fault', { json });
const addMessages = async (server, messages) =>
  (await request(server, 'POST', '/__control/state', { json: { messages } })).json.messageIds;

// The main window, signed in, its thread loaded. `seed` runs on the stand-in first.
async function openChat(t, { standIn = {}, seed, ...opts } = {}) {
  const server = await startStandIn(t, { devSignedIn: true, ...standIn });
  if (seed) await seed(server);
  const opened = await openShellPage(t, 'index.html', { server, ...opts });
  await waitFor(
    () => opened.page.evaluate(() => state.chatLoaded && !!document.querySelector('#thread')),
    {
      message: 'thread loaded',
    },
  );
  await quiet(opened.page);
  return opened;
}

const bubbles = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('#thread > *')].map((n) => ({
      cls: n.className,
      by: n.querySelector('.by') && n.querySelector('.by').textContent,
      html: n.innerHTML,
      retry: n.dataset.retry,
      text: n.textContent,
    })),
  );

test('the thread shows the three kinds of bubble and fetches a photo once', async (t) => {
  const { server, page, errors } = await openChat(t);
  await waitFor(
    () => page.evaluate(() => !!document.querySelector('img[data-photo]').getAttribute('src')),
    {
      message: 'photo shown',
    },
  );
  const b = await bubbles(page);
  assert.deepEqual(
    b.map((x) => x.cls),
    ['msg user', 'msg assistant', 'msg user', 'msg assistant', 'msg who'],
  );
  assert.deepEqual(
    b.map((x) => x.by),
    [null, null, null, null, 'Mihai'],
  );
  assert.match(b[1].html, /^Am notat <b>iaurt grecesc cu ovăz și afine<\/b>/);
  assert.equal(b[3].text.includes('\n'), true, 'line breaks stay in the text');

  const img = await page.evaluate(() => {
    const i = document.querySelector('img[data-photo]');
    return {
      id: i.dataset.photo,
      alt: i.getAttribute('alt'),
      src: i.getAttribute('src'),
      next: i.nextSibling.textContent,
    };
  });
  assert.equal(img.alt, '');
  assert.match(img.src, /^data:image\/jpeg;base64,\/9j\//);
  assert.equal(img.next, 'Prânzul');
  assert.deepEqual(argsOf(server, 'photo'), [{ id: Number(img.id) }]);

  // A redraw takes the picture from the cache.
  await page.evaluate(() => drawThread());
  assert.match(
    await page.evaluate(() => document.querySelector('img[data-photo]').getAttribute('src')),
    /^data:/,
  );
  await quiet(page);
  assert.equal(argsOf(server, 'photo').length, 1);
  assert.equal(await page.evaluate(() => document.querySelectorAll('.typing, .retry').length), 0);
  assert.deepEqual(errors, []);
});

test('a photo that cannot be fetched stays empty until a redraw asks again', async (t) => {
  const { server, page } = await openChat(t, {
    seed: (s) =>
      fault(s, { method: 'GET', path: '/chat/photo/*', status: 404, json: {}, times: 1 }),
  });
  assert.equal(
    await page.evaluate(() => document.querySelector('img[data-photo]').hasAttribute('src')),
    false,
  );
  assert.equal(argsOf(server, 'photo').length, 1);
  await page.evaluate(() => drawThread());
  await waitFor(
    () => page.evaluate(() => document.querySelector('img[data-photo]').hasAttribute('src')),
    {
      message: 'photo on the second try',
    },
  );
  assert.equal(argsOf(server, 'photo').length, 2);
});

test('redraws while a photo is on its way ask for it once; the answer reaches the new image', async (t) => {
  const { server, page } = await openChat(t);
  await quiet(page);
  assert.equal(argsOf(server, 'photo').length, 1);
  await page.evaluate(() => (state.photos = new Map()));
  const release = await hold(page, 'photo');
  for (let i = 0; i < 5; i++) await page.evaluate(() => drawThread());
  await waitFor(async () => argsOf(server, 'photo').length === 2, { message: 'asked again' });
  assert.equal(
    await page.evaluate(() => document.querySelector('img[data-photo]').hasAttribute('src')),
    false,
  );
  release();
  await waitFor(
    () => page.evaluate(() => !!document.querySelector('img[data-photo]').getAttribute('src')),
    { message: 'photo shown in the redrawn image' },
  );
  await page.evaluate(() => drawThread());
  await quiet(page);
  assert.equal(argsOf(server, 'photo').length, 2);
});

test('failed messages are dimmed; only the user’s own get the retry button', async (t) => {
  let ids;
  const { page } = await openChat(t, {
    standIn: { empty: true },
    seed: async (s) => {
      ids = await addMessages(s, [
        { role: 'user', body: 'a mea', status: 'failed' },
        { role: 'user', who: 'Mihai', body: 'a lui', status: 'failed' },
        { role: 'assistant', body: 'ok', status: 'failed' },
      ]);
    },
  });
  const b = await bubbles(page);
  assert.deepEqual(
    b.map((x) => x.cls),
    ['msg user failed', 'retry', 'msg who failed', 'msg assistant failed'],
  );
  assert.equal(b[1].retry, String(ids[0]));
  assert.equal(b[1].text, 'Nu s-a trimis. Încearcă din nou');
});

// A thread of one failed message, on a paused clock (which keeps the poll from settling
// the message again meanwhile); `retryStatus` makes its retry request answer with that status.
async function openFailedChat(t, { retryStatus } = {}) {
  let ids;
  const opened = await openChat(t, {
    clock: true,
    standIn: { empty: true },
    seed: async (s) => {
      ids = await addMessages(s, [{ role: 'user', body: 'supă', status: 'failed' }]);
      if (retryStatus) {
        await fault(s, {
          method: 'POST',
          path: `/chat/${ids[0]}/retry`,
          status: retryStatus,
          json: {},
        });
      }
    },
  });
  return { ...opened, ids };
}

test('retrying shows the typing dots at once, even when the retry request fails', async (t) => {
  const { server, page, ids } = await openFailedChat(t, { retryStatus: 500 });
  await page.click('.retry');
  await waitFor(() => page.evaluate(() => !!document.querySelector('.typing')), {
    message: 'typing dots',
  });
  assert.equal(apiRequests(server, 'POST', `/chat/${ids[0]}/retry`).length, 1);
  const dots = await page.evaluate(() => {
    const d = document.querySelector('.typing');
    return {
      label: d.getAttribute('aria-label'),
      dots: d.querySelectorAll('i').length,
      last: d === d.parentNode.lastElementChild,
    };
  });
  assert.deepEqual(dots, { label: 'Asistenta scrie…', dots: 3, last: true });
  assert.deepEqual(
    (await bubbles(page)).map((x) => x.cls),
    ['msg user', 'typing'],
  );
});

test('an empty thread, or one that could not be loaded, shows the greeting', async (t) => {
  const cases = {
    'no messages': { standIn: { empty: true } },
    '"/chat" failing': {
      seed: (s) => fault(s, { method: 'GET', path: '/chat', status: 500, json: {} }),
    },
  };
  for (const [name, opts] of Object.entries(cases)) {
    await t.test(name, async (t) => {
      const { page } = await openChat(t, opts);
      const hello = await page.evaluate(() => {
        const h = document.querySelector('#thread .hello');
        return (
          h && {
            rings: h.querySelector('svg').getAttribute('width'),
            text: h.querySelector('p').textContent,
          }
        );
      });
      assert.deepEqual(hello, {
        rings: '72',
        text: 'Spune-i asistentei ce ai mâncat și ea notează în jurnal.',
      });
    });
  }
});

test('an answer asked for before a sign-out is not taken in after it', async (t) => {
  const cases = {
    'the thread': { cmd: 'api', start: (page) => page.evaluate(() => void loadChat()) },
    'a send': {
      cmd: 'chat_send',
      start: async (page) => {
        await page.fill('#text', 'brânză');
        await page.keyboard.press('Enter');
      },
    },
  };
  for (const [name, c] of Object.entries(cases)) {
    await t.test(name, async (t) => {
      const { page } = await openChat(t, { clock: true });
      const release = await hold(page, c.cmd);
      await c.start(page);
      await page.evaluate(() => signOut(false));
      release();
      await quiet(page);
      const after = await page.evaluate(() => ({
        messages: state.messages.length,
        loaded: state.chatLoaded,
        sending: state.sending,
      }));
      assert.deepEqual(after, { messages: 0, loaded: false, sending: false });
    });
  }
});

test('a redraw keeps the view where the user scrolled to, unless near the bottom', async (t) => {
  const many = Array.from({ length: 16 }, (_, i) => ({
    role: i % 2 ? 'assistant' : 'user',
    body: `mesajul ${i}\n`.repeat(3),
  }));
  const { page } = await openChat(t, { seed: (s) => addMessages(s, many) });
  const view = () =>
    page.evaluate(() => {
      const th = document.getElementById('thread');
      return { top: th.scrollTop, gap: th.scrollHeight - th.scrollTop - th.clientHeight };
    });
  assert.ok((await view()).gap < 1, 'a load scrolls to the bottom');

  await page.evaluate(() => (document.getElementById('thread').scrollTop = 0));
  await page.evaluate(() => drawThread());
  assert.equal((await view()).top, 0);
  await page.evaluate(() => drawThread(true));
  assert.ok((await view()).gap < 1);

  // Within 80 px of the bottom counts as at the bottom.
  await page.evaluate(() => (document.getElementById('thread').scrollTop -= 70));
  await page.evaluate(() => drawThread());
  assert.ok((await view()).gap < 1);
});

test('a retry clicked again while its request is on its way is not sent again', async (t) => {
  const { server, page, ids } = await openFailedChat(t);
  const release = await hold(page, 'api');
  for (let i = 0; i < 3; i++) await page.click('.retry');
  await waitFor(() => apiRequests(server, 'POST', `/chat/${ids[0]}/retry`).length === 1, {
    message: 'the retry',
  });
  release();
  await waitFor(() => page.evaluate(() => !!document.querySelector('.typing')), {
    message: 'typing dots',
  });
  await quiet(page);
  assert.equal(apiRequests(server, 'POST', `/chat/${ids[0]}/retry`).length, 1);

  // Failed again, it can be retried again.
  await page.evaluate(() => {
    state.messages[0].status = 'failed';
    drawThread();
  });
  await page.click('.retry');
  await waitFor(() => apiRequests(server, 'POST', `/chat/${ids[0]}/retry`).length === 2, {
    message: 'the second retry',
  });
});

test('a redraw keeps the bubbles that did not change: only new ones come in', async (t) => {
  const many = Array.from({ length: 1000 }, (_, i) => ({
    role: i % 2 ? 'assistant' : 'user',
    body: `mesajul *${i}*`,
  }));
  let ids;
  const { page, errors } = await openChat(t, {
    clock: true,
    standIn: { empty: true },
    seed: async (s) => {
      ids = await addMessages(s, many);
    },
  });
  // Their entry animation over, every bubble is marked and every change in the thread noted.
  await page.waitForTimeout(400);
  await page.evaluate(() => {
    const thread = document.getElementById('thread');
    thread.querySelectorAll(':scope > *').forEach((n) => (n.kept = true));
    window.changed = new Set();
    new MutationObserver((records) => {
      for (const r of records) {
        const at = r.target === thread ? null : r.target.closest('#thread > *');
        for (const n of [...r.addedNodes, ...r.removedNodes]) {
          if (r.target === thread) window.changed.add(n.dataset.key);
        }
        if (at) window.changed.add(at.dataset.key);
      }
    }).observe(thread, { subtree: true, childList: true, attributes: true, characterData: true });
  });

  // One message fails, one new message comes: those two change, and the retry button comes.
  await page.evaluate((id) => {
    byId(id).status = 'failed';
    state.messages.push({ id: 1e9, role: 'assistant', body: 'nou' });
    drawThread();
  }, ids[500]);
  const after = await page.evaluate(() => {
    const nodes = [...document.querySelectorAll('#thread > *')];
    const animated = (n) => n.getAnimations().length > 0;
    return {
      changed: [...window.changed].sort(),
      count: nodes.length,
      kept: nodes.filter((n) => n.kept).length,
      failed: document.querySelector('.msg.failed').kept === true,
      replaying: nodes.filter((n) => n.kept && animated(n)).length,
      newRises: animated(nodes.at(-1)),
      retryAfter: document.querySelector('.msg.failed').nextElementSibling.className,
    };
  });
  assert.deepEqual(after, {
    changed: [`m${ids[500]}`, 'm1000000000', `r${ids[500]}`].sort(),
    count: 1002,
    kept: 1000,
    failed: true,
    replaying: 0,
    newRises: true,
    retryAfter: 'retry',
  });

  // The thread as the service sends it again ("/chat" on a "day" event): nothing changes.
  await page.evaluate(() => window.changed.clear());
  await page.evaluate(() => {
    state.messages = state.messages.map((m) => ({ ...m }));
    drawThread();
  });
  assert.deepEqual(await page.evaluate(() => [...window.changed]), []);
  assert.deepEqual(errors, []);
});
