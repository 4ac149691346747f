// The quick entry is a transparent window whose page draws one card. Without a
// compositing manager see-through pixels would show black, so the window is cut to
// the card (bounding and input shape) and the shape follows the card's size; under a
// compositor the window keeps its whole area and the margin is blended.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const lib = require('./desk_lib');

// The card inside the window: quick.html's body padding.
const INSET = { top: 26, right: 40, bottom: 46, left: 40 };
const BARE = 174;
const ROOT = [0x3a, 0x7b, 0xd5];
const hex = (rgb) => rgb.map((c) => c.toString(16).padStart(2, '0')).join('');
const near = (a, b, d = 12) => a.every((c, i) => Math.abs(c - b[i]) <= d);

async function pixel(desktop, x, y) {
  return [...(await lib.screenPixels(desktop, x, y, 1, 1)).subarray(0, 3)];
}

// The card's rectangle, in the window's coordinates, for a window of height `height`.
const card = (width, height) => ({
  x: INSET.left,
  y: INSET.top,
  width: width - INSET.left - INSET.right,
  height: height - INSET.top - INSET.bottom,
});

async function showQuick(desktop) {
  assert.equal(await desktop.launch(['--quick']).exited, 0);
  return lib.waitFor(
    'the quick entry fitted to its card',
    async () => {
      const w = await desktop.quickWindow();
      return w && w.HEIGHT === BARE ? w : null;
    },
    { timeout: lib.SLOW },
  );
}

// Points of the window's margin (outside the card, its rounded corners included) and of the card.
function places(w) {
  const c = card(w.WIDTH, w.HEIGHT);
  return {
    margin: [
      [10, w.HEIGHT / 2],
      [w.WIDTH / 2, 8],
      [w.WIDTH / 2, w.HEIGHT - 16],
      [w.WIDTH - 12, 12],
      [c.x + 1, c.y + 1],
      [c.x + c.width - 2, c.y + c.height - 2],
    ].map(([x, y]) => [w.X + x, w.Y + Math.round(y)]),
    card: [
      [c.x + c.width / 2, c.y + 12],
      [c.x + 120, c.y + c.height - 10],
    ].map(([x, y]) => [w.X + x, w.Y + Math.round(y)]),
  };
}

test('without a compositor the quick entry is cut to its card, and the cut follows the card as it grows', async (t) => {
  const { server, desktop } = await lib.signedInStart(t, 'shape', {
    args: ['--hidden'],
    standIn: { replyDelayMs: 200 },
  });
  await lib.waitForRequest(server, 'GET', '/chat');
  // Once the program is connected: the X server resets the root when its last client goes.
  await desktop.paintRoot(hex(ROOT));
  assert.equal(await desktop.composited(), false);

  const w = await showQuick(desktop);
  // The cut follows the window's new size at GTK's next allocation, a frame after the
  // geometry the window manager reports.
  const want = card(w.WIDTH, w.HEIGHT);
  const shape = await lib
    .waitFor(
      'the cut to the card',
      async () => {
        const s = await desktop.shape(w.id);
        return s.bounding.width === want.width && s.bounding.height === want.height ? s : null;
      },
      { timeout: 5000 },
    )
    .catch(() => desktop.shape(w.id));
  for (const kind of ['bounding', 'input']) {
    const { count, ...extents } = shape[kind];
    assert.deepEqual(extents, card(w.WIDTH, w.HEIGHT), `${kind} shape`);
    assert.ok(count > 2, `${kind}: rounded corners take rows of their own (${count} rectangles)`);
  }
  await lib.shot(desktop, 'quick-shape-1-uncomposited.png');
  const spots = places(w);
  for (const [x, y] of spots.margin)
    assert.deepEqual(await pixel(desktop, x, y), ROOT, `the desktop shows at ${x},${y}`);
  for (const [x, y] of spots.card) {
    const c = await pixel(desktop, x, y);
    assert.ok(!near(c, ROOT) && !near(c, [0, 0, 0], 40), `the card at ${x},${y}: ${c}`);
  }

  // An answer grows the card, and with it the window and its shape.
  const from = server.requests.length;
  await desktop.x('type', '--delay', '15', 'un mar');
  await desktop.x('key', 'Return');
  await lib.waitForRequest(server, 'POST', '/chat', { from });
  const grown = await lib.waitFor(
    'the answer to grow the quick entry',
    async () => {
      const g = await desktop.quickWindow();
      return g && g.HEIGHT > BARE ? g : null;
    },
    { timeout: lib.SLOW },
  );
  await lib.waitFor('the shape to follow', async () => {
    const { bounding, input } = await desktop.shape(grown.id);
    const want = JSON.stringify(card(grown.WIDTH, (await desktop.quickWindow()).HEIGHT));
    const strip = ({ count, ...e }) => JSON.stringify(e);
    return strip(bounding) === want && strip(input) === want;
  });
  const now = await desktop.quickWindow();
  await lib.shot(desktop, 'quick-shape-2-grown.png');
  for (const [x, y] of places(now).margin)
    assert.deepEqual(await pixel(desktop, x, y), ROOT, `the desktop shows at ${x},${y}`);
});

test('under a compositor the window keeps its whole area; once the compositor goes, it is cut to the card', async (t) => {
  const { server, desktop } = await lib.signedInStart(t, 'shape-cm', { args: ['--hidden'] });
  await lib.waitForRequest(server, 'GET', '/chat');
  await desktop.paintRoot(hex(ROOT));
  const compositor = desktop.launchWith('xcompmgr', []);
  await lib.waitFor('the compositor', () => desktop.composited());

  const w = await showQuick(desktop);
  const whole = { x: 0, y: 0, width: w.WIDTH, height: w.HEIGHT };
  const { bounding, input } = await desktop.shape(w.id);
  assert.deepEqual(bounding, { count: 1, ...whole });
  assert.deepEqual(input, { count: 1, ...whole });
  await lib.shot(desktop, 'quick-shape-3-composited.png');
  // Far from the card's shadow the blended margin is the desktop itself (as the
  // compositor paints it), the same as beside the window.
  const beside = await pixel(desktop, w.X - 30, w.Y + 6);
  assert.ok(near(await pixel(desktop, w.X + 6, w.Y + 6), beside, 4), 'the margin is see-through');
  assert.ok(!near(beside, [0, 0, 0], 40), `the desktop is not black: ${beside}`);

  compositor.kill('SIGTERM');
  await compositor.exited;
  await lib.waitFor('the shape to be cut to the card', async () => {
    const { count, ...extents } = (await desktop.shape(w.id)).bounding;
    return JSON.stringify(extents) === JSON.stringify(card(w.WIDTH, w.HEIGHT));
  });
  await lib.shot(desktop, 'quick-shape-4-compositor-gone.png');
  for (const [x, y] of places(w).margin)
    assert.deepEqual(await pixel(desktop, x, y), ROOT, `the desktop shows at ${x},${y}`);
});

// Compositors that draw shadows: picom with its sample configuration (which leaves
// windows with _GTK_FRAME_EXTENTS alone) and xfwm4's own. Neither may shade the
// see-through margin: only the page's card casts a shadow there.
const SHADOWING = [
  {
    name: 'picom (sample configuration)',
    file: 'picom',
    on: { wm: 'openbox' },
    start: (desktop) =>
      desktop.launchWith('picom', ['--config', '/usr/share/doc/picom/examples/picom.sample.conf']),
  },
  { name: 'xfwm4 with its compositor', file: 'xfwm4', on: { wm: 'xfwm4-compositing' } },
];

for (const cm of SHADOWING) {
  test(`under ${cm.name} the margin around the card casts no shadow`, async (t) => {
    const { server, desktop } = await lib.signedInStart(t, `shadow-${cm.file}`, {
      args: ['--hidden'],
      on: cm.on,
    });
    await lib.waitForRequest(server, 'GET', '/chat');
    await desktop.paintRoot(hex(ROOT));
    const compositor = cm.start && cm.start(desktop);
    await lib.waitFor('the compositor', async () => {
      if (compositor && compositor.exitCode !== null) {
        throw new Error(`it ended with ${compositor.exitCode}: ${compositor.output}`);
      }
      return desktop.composited();
    });

    const w = await showQuick(desktop);
    // The margin's outer band and the desktop just outside the window, where a shadow of
    // the window's rectangle would fall, look like the desktop further away (faded in,
    // so waited for).
    const mid = [Math.round(w.WIDTH / 2), Math.round(w.HEIGHT / 2)];
    const spots = [
      [w.X + 4, w.Y + 4],
      [w.X + w.WIDTH - 5, w.Y + mid[1]],
      [w.X + mid[0], w.Y + w.HEIGHT - 5],
      [w.X - 4, w.Y + mid[1]],
      [w.X + w.WIDTH + 3, w.Y + mid[1]],
      [w.X + mid[0], w.Y + w.HEIGHT + 4],
    ];
    await lib
      .waitFor('the margin to show the desktop', async () => {
        const beside = await pixel(desktop, w.X - 30, w.Y + 6);
        for (const [x, y] of spots) if (!near(await pixel(desktop, x, y), beside, 4)) return false;
        return !near(beside, [0, 0, 0], 40);
      })
      .finally(() => lib.shot(desktop, `quick-shadow-${cm.file}.png`));
  });
}
