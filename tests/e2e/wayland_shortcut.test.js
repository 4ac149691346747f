// The quick-entry shortcut in a Wayland session: the program as a Wayland client
// of weston, its shortcut bound through the real xdg-desktop-portal and a stand-in
// backend that plays the desktop's part (it emits the activations a key press makes).
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const lib = require('./desk_lib');
const fs = require('node:fs');
const path = require('node:path');
const { startWaylandDesktop, quickShown, mainContent } = require('./wayland_lib');

const QUICK_ENTRY = {
  id: 'quick-entry',
  description: 'Notare rapidă',
  preferred_trigger: 'CTRL+ALT+space',
};

const calls = (desktop, name) => desktop.portalLog().filter((c) => c.call === name);

// Nothing comes of it for a while.
async function holds(what, fn, ms = 1500) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    assert.ok(await fn(), what);
    await new Promise((r) => setTimeout(r, 100));
  }
}

test('wayland: the portal binds the quick entry, and its activations show and hide it', async (t) => {
  const desktop = await startWaylandDesktop(t, 'wl-bound');
  const app = desktop.launchProgram(['--hidden']);
  const bind = await lib.waitFor('the binding', () => calls(desktop, 'BindShortcuts')[0]);
  assert.deepEqual(bind.shortcuts, [QUICK_ENTRY]);
  const [create] = calls(desktop, 'CreateSession');
  assert.equal(bind.session, create.session, 'bound in the session it opened');
  assert.equal(await desktop.xwaylandHotkeyHeld(), false, 'no X11 grab beside the portal');
  assert.equal(await quickShown(desktop, app), false, 'the quick entry starts hidden');

  await desktop.activate('quick-entry', 'token-1');
  await lib.waitFor('the quick entry', () => quickShown(desktop, app));
  await desktop.deactivate('quick-entry');
  await holds('a release leaves it up', () => quickShown(desktop, app), 500);
  await desktop.activate('quick-entry', 'token-2');
  await lib.waitFor('the quick entry to go', async () => !(await quickShown(desktop, app)));
  assert.equal(app.exitCode, null, 'still running');
});

test('wayland: the switch in the sheet closes the portal session, and opens a new one', async (t) => {
  // Nested in the Xvfb, weston has a seat: xdotool's clicks reach the sheet.
  const desktop = await startWaylandDesktop(t, 'wl-switch', { seat: true });
  const app = desktop.launchProgram();
  const prefsFile = path.join(desktop.configDir, 'prefs.json');
  const first = await lib.waitFor('the binding', () => calls(desktop, 'BindShortcuts')[0]);
  await lib.waitForRequest(desktop.server, 'GET', '/chat');
  const win = await lib.waitFor('the main window', () => mainContent(desktop, app));
  // Positions in the main window, as the X11 journey of the switches has them.
  const click = ([x, y]) => desktop.clickIn(win.X + x, win.Y + y);
  let from = desktop.server.requests.length;
  await click([80, 661]);
  await lib.waitForRequest(desktop.server, 'GET', '/me', { from });
  await lib.shot(desktop, 'wayland-switch-1-sheet.png');

  await click([713, 369]);
  await lib.waitFor('the preferences file', () =>
    fs.readFileSync(prefsFile, 'utf8').includes('false'),
  );
  await lib.waitFor('the session to close', () =>
    calls(desktop, 'Close').some((c) => c.session === first.session),
  );
  await desktop.activate('quick-entry', 'token-1');
  await holds('the closed session shows nothing', async () => !(await quickShown(desktop, app)));
  assert.equal(await desktop.xwaylandHotkeyHeld(), false, 'no X11 grab instead');

  await click([713, 369]);
  const second = await lib.waitFor('a new binding', () => calls(desktop, 'BindShortcuts')[1]);
  assert.notEqual(second.session, first.session);
  assert.deepEqual(second.shortcuts, [QUICK_ENTRY]);
  await desktop.activate('quick-entry', 'token-2');
  await lib.waitFor('the quick entry', () => quickShown(desktop, app));
  await lib.shot(desktop, 'wayland-switch-2-quick.png');
});

for (const [portal, why] of [
  ['without', 'a portal without global shortcuts'],
  ['decline', 'a binding the user declines'],
]) {
  test(`wayland: after ${why} the X11 grab on Xwayland holds the shortcut`, async (t) => {
    const desktop = await startWaylandDesktop(t, `wl-${portal}`, { portal });
    desktop.launchProgram(['--hidden']);
    await lib.waitFor('the X11 grab', () => desktop.xwaylandHotkeyHeld(), { timeout: lib.SLOW });
    const bound = calls(desktop, 'BindShortcuts');
    assert.equal(bound.length, portal === 'decline' ? 1 : 0);
    if (portal === 'decline') {
      assert.deepEqual(bound[0].shortcuts, [QUICK_ENTRY]);
      // The refused session is let go.
      await lib.waitFor('the session to close', () => calls(desktop, 'Close').length === 1);
    }
  });
}

test('wayland: a portal that never answers costs only the shortcut', async (t) => {
  const desktop = await startWaylandDesktop(t, 'wl-silent', { portal: 'silent' });
  const app = desktop.launchProgram();
  await lib.waitFor('the session request', () => calls(desktop, 'CreateSession')[0]);
  // The main page loads and talks to the service; a later launch is served.
  await lib.waitForRequest(desktop.server, 'GET', '/chat');
  await lib.waitFor('the main window', async () =>
    (await desktop.surfaces(app.pid)).some((s) => s.width > 1040),
  );
  const later = desktop.launchProgram(['--quick']);
  assert.equal(await later.exited, 0);
  await lib.waitFor('the quick entry', () => quickShown(desktop, app));
  assert.equal(await desktop.xwaylandHotkeyHeld(), false, 'no grab while the portal is asked');
});
