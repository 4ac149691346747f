// Screenshots of the chat column: bubbles of all three kinds, a photo, a
// failed message with its retry, the typing dots and a waiting picture.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { request, startStandIn, screenshot } = require('./harness');
const { openShellPage, quiet, waitFor } = require('./fake_shell');

// A plate drawn in the page, handed to the composer as a waiting picture.
async function attachPlate(page) {
  await page.evaluate(async () => {
    const c = new OffscreenCanvas(800, 600);
    const g = c.getContext('2d');
    g.fillStyle = '#e9c79a';
    g.fillRect(0, 0, 800, 600);
    g.fillStyle = '#fff';
    g.beginPath();
    g.arc(400, 300, 230, 0, 2 * Math.PI);
    g.fill();
    g.fillStyle = '#d2553c';
    g.beginPath();
    g.arc(340, 280, 90, 0, 2 * Math.PI);
    g.fill();
    g.fillStyle = '#4fd1ae';
    g.beginPath();
    g.arc(470, 340, 70, 0, 2 * Math.PI);
    g.fill();
    await attach(new File([await c.convertToBlob()], 'plate.png', { type: 'image/png' }));
  });
}

for (const scheme of ['light', 'dark']) {
  test(`the chat with bubbles and a photo, ${scheme}`, async (t) => {
    const server = await startStandIn(t, { devSignedIn: true, replyDelayMs: 1e9 });
    await request(server, 'POST', '/__control/state', {
      json: {
        messages: [
          { role: 'user', body: 'Și un covrig cu susan', status: 'failed' },
          { role: 'user', body: 'Seara: paste cu pesto', status: 'pending' },
        ],
      },
    });
    const { page, errors } = await openShellPage(t, 'index.html', {
      server,
      clock: true,
      colorScheme: scheme,
      viewport: { width: 1040, height: 700 },
    });
    await waitFor(() => page.evaluate(() => !!document.querySelector('img[data-photo][src]')), {
      message: 'photo shown',
    });
    await attachPlate(page);
    await page.fill('#text', 'Și o cafea');
    await quiet(page);
    await page.evaluate(() => document.fonts.ready);

    const look = await page.evaluate(() => {
      const th = document.getElementById('thread');
      const widths = [...th.querySelectorAll('.msg')].map((m) => m.getBoundingClientRect().width);
      const img = th.querySelector('img[data-photo]').getBoundingClientRect();
      return {
        widest: Math.max(...widths),
        limit: Math.min(560, 0.78 * th.clientWidth),
        photo: [Math.round(img.width), Math.round(img.height)],
        thumb: !!document.querySelector('#thumb .thumb img'),
        tail: [...th.children].slice(-3).map((n) => n.className),
        gap: th.scrollHeight - th.scrollTop - th.clientHeight,
      };
    });
    assert.ok(look.widest <= look.limit + 0.5, `${look.widest} <= ${look.limit}`);
    assert.deepEqual(look.photo, [260, 195]);
    assert.equal(look.thumb, true);
    assert.deepEqual(look.tail, ['retry', 'msg user', 'typing']);
    // The thumbnail made the thread shorter; read at its bottom, it stays there.
    assert.ok(look.gap < 1, `${look.gap} px below the view`);
    await screenshot(page, `chat-${scheme}`);

    // The drop zone over the column while a picture is dragged in.
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.items.add(new File(['x'], 'a.png', { type: 'image/png' }));
      document
        .getElementById('chat')
        .dispatchEvent(
          new DragEvent('dragenter', { dataTransfer: dt, bubbles: true, cancelable: true }),
        );
    });
    assert.equal(
      await page.evaluate(() => getComputedStyle(document.querySelector('.dropzone')).display),
      'flex',
    );
    await screenshot(page, `chat-drop-${scheme}`);
    assert.deepEqual(errors, []);
  });
}
