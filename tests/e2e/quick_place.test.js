// Where the quick entry opens: centred anew at every showing, also after the user or
// the window manager moved it, on the monitor that holds the pointer.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const { promisify } = require('node:util');
const lib = require('./desk_lib');

const run = promisify(execFile);
const MONITOR = { width: 1280, height: 800 };
// The card with its row and hints, in its transparent margin.
const BARE = 174;

// The window's place on the screen as xwininfo measures it.
async function measure(desktop, id) {
  const { stdout } = await run('xwininfo', ['-id', id], { env: desktop.env });
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(stdout)[1]);
  return {
    x: field('Absolute upper-left X'),
    y: field('Absolute upper-left Y'),
    width: field('Width'),
    height: field('Height'),
    mapped: /Map State: IsViewable/.test(stdout),
  };
}

// Where a window of this size is centred on the monitor at `left`.
const centred = (w, left = 0) => ({
  x: left + Math.floor((MONITOR.width - w.width) / 2),
  y: Math.floor((MONITOR.height - w.height) / 2),
});

// Toggles the quick entry with a later launch, as a launcher or a panel button does.
async function toggle(desktop) {
  assert.equal(await desktop.launch(['--quick']).exited, 0);
}

async function shown(desktop, id = null) {
  return lib.waitFor(
    'the quick entry fitted to its card',
    async () => {
      const w = id ? { id } : await desktop.quickWindow();
      if (!w) throw new Error('no quick entry window');
      const m = await measure(desktop, w.id);
      if (m.mapped && m.height === BARE) return { id: w.id, ...m };
      throw new Error(`now ${JSON.stringify(m)}`);
    },
    { timeout: lib.SLOW },
  );
}

async function hidden(desktop, id) {
  await lib.waitFor('the quick entry to hide', async () => !(await measure(desktop, id)).mapped, {
    timeout: lib.SLOW,
  });
}

async function pointerTo(desktop, x, y) {
  await desktop.x('mousemove', String(x), String(y));
  await lib.waitFor('the pointer to get there', async () => {
    const at = await desktop.x('getmouselocation', '--shell');
    return at.includes(`X=${x}\n`) && at.includes(`Y=${y}\n`);
  });
}

for (const wm of ['openbox', 'xfwm4']) {
  test(`under ${wm}: moved by the user, the quick entry is centred again at its next showing`, async (t) => {
    const { server, desktop } = await lib.signedInStart(t, `place-${wm}`, {
      args: ['--hidden'],
      on: { wm },
    });
    await lib.waitForRequest(server, 'GET', '/chat');
    await toggle(desktop);
    const first = await shown(desktop);
    assert.deepEqual({ x: first.x, y: first.y }, centred(first), 'centred at its first showing');

    // Dragged aside, as Alt+drag or a script does: the request goes through the window manager.
    await desktop.x('windowmove', first.id, '37', '61');
    await lib.waitFor('the window manager to move it', async () => {
      const m = await measure(desktop, first.id);
      return m.x !== first.x || m.y !== first.y;
    });
    const moved = await measure(desktop, first.id);
    await toggle(desktop);
    await hidden(desktop, first.id);

    await toggle(desktop);
    const again = await shown(desktop, first.id);
    await lib.shot(desktop, `quick-place-${wm}-again.png`);
    assert.deepEqual(
      { x: again.x, y: again.y },
      centred(again),
      `centred again, not left at ${moved.x},${moved.y}`,
    );
  });
}

test('on two monitors the quick entry opens centred on the one that holds the pointer', async (t) => {
  const { server, desktop } = await lib.signedInStart(t, 'place-two', {
    args: ['--hidden'],
    on: { wm: 'openbox', monitors: 2 },
  });
  await lib.waitForRequest(server, 'GET', '/chat');
  let id = null;
  for (const [monitor, left] of [
    ['second', MONITOR.width],
    ['first', 0],
    ['second', MONITOR.width],
  ]) {
    await pointerTo(desktop, left + 200, 300);
    await toggle(desktop);
    const w = await shown(desktop, id);
    id = w.id;
    await lib.shot(desktop, `quick-place-two-${monitor}.png`);
    assert.deepEqual({ x: w.x, y: w.y }, centred(w, left), `centred on the ${monitor} monitor`);
    await toggle(desktop);
    await hidden(desktop, id);
  }
});
