// The tray as a panel uses it: the StatusNotifierItem's menu read and clicked
// over D-Bus; open, quick, quit; a closed main window comes back from the tray.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const lib = require('./desk_lib');
const { tray, pngSize, OPEN, QUICK, QUIT } = require('./tray_lib');

const RO_LABELS = ['Deschide Tolvera', 'Notare rapidă', 'Închide Tolvera'];
const EN_LABELS = ['Open Tolvera', 'Quick entry', 'Quit Tolvera'];

test('tray: Romanian menu at start, the page\u2019s labels later; open, quick, close, quit', async (t) => {
  // An English account; its day is held back until the test lets it through, so the
  // tray is seen as the program puts it up, before the page repaints it.
  const { server, desktop, app } = await lib.signedInStart(t, 'tray', {
    standIn: { locale: 'en' },
    args: ['--hidden'],
    before: () => lib.control('POST', 'fault', { path: '/day', hang: true }),
  });
  const icons = tray(desktop);
  await lib.waitForRequest(server, 'GET', '/chat');
  await lib.waitForRequest(server, 'GET', '/day');
  assert.deepEqual(await desktop.visibleWindows(), [], '--hidden: no window');

  const item = await icons.item();
  // Panels list the item by its Id and keep their settings under it: it names the program.
  assert.equal(item.object, '/org/ayatana/NotificationItem/tolvera');
  assert.equal(await icons.property('Id'), 'tolvera');
  assert.equal(await icons.property('Status'), 'Active');
  const start = await icons.layout();
  assert.deepEqual(
    start.map((i) => i.label),
    RO_LABELS,
  );
  for (const i of start) {
    assert.equal(i.enabled, true);
    assert.equal(i.visible, true);
    assert.equal(i.type, 'standard', 'plain items, no separators');
  }
  const first = await icons.iconFile();
  assert.ok(first, 'a picture from the start');
  assert.deepEqual(pngSize(first), { width: 32, height: 32 }, 'the window icon');
  lib.keep(first, 'journey-tray-0-start-icon.png');

  // Up comes the main window; its page becomes visible, asks for the day and repaints the tray.
  await lib.control('DELETE', 'faults');
  const from = server.requests.length;
  await icons.click(OPEN);
  const main = await lib.waitFor('open to bring up the main window', () => desktop.mainWindow(), {
    timeout: lib.SLOW,
  });
  await lib.waitFor(
    'the focus on the main window',
    async () => (await desktop.focusedWindow()) === main.id,
  );
  await lib.waitForRequest(server, 'GET', '/day', { from });
  await lib.waitFor(
    'the menu in the page\u2019s language',
    async () => JSON.stringify(await icons.labels()) === JSON.stringify(EN_LABELS),
  );
  const painted = await lib.waitFor('the page\u2019s picture', async () => {
    const f = await icons.iconFile();
    return f && pngSize(f).width === 64 ? f : null;
  });
  assert.deepEqual(pngSize(painted), { width: 64, height: 64 });
  lib.keep(painted, 'journey-tray-1-page-icon.png');
  await lib.shot(desktop, 'journey-tray-1-open.png');

  await icons.click(QUICK);
  await lib.waitFor('quick to show the quick entry', () => desktop.quickWindow());
  await lib.shot(desktop, 'journey-tray-2-quick.png');
  await icons.click(QUICK);
  await lib.waitFor('quick again to hide it', async () => !(await desktop.quickWindow()));

  // The close button hides the main window; the program stays in the tray.
  const closed = server.requests.length;
  await desktop.askToClose(main.id);
  await lib.waitFor('the main window to hide', async () => !(await desktop.mainWindow()));
  assert.equal(app.exitCode, null, 'still running');
  await lib.shot(desktop, 'journey-tray-3-closed.png');
  await icons.click(OPEN);
  const back = await lib.waitFor('open to bring it back', () => desktop.mainWindow());
  assert.equal(back.id, main.id, 'the same window');
  assert.deepEqual(
    [back.X, back.Y, back.WIDTH, back.HEIGHT],
    [main.X, main.Y, main.WIDTH, main.HEIGHT],
  );
  // Its page was kept, not loaded again.
  assert.deepEqual(lib.apiRequests(server, 'GET', '/me', closed), []);
  await lib.shot(desktop, 'journey-tray-4-back.png');

  await icons.click(QUIT).catch(() => {}); // the answer may be lost with the process
  assert.equal(await app.exited, 0, 'quit ends the program with 0');
});
