'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { startDesktop, waitFor } = require('./harness');

async function mainWindow(desktop) {
  for (const id of await desktop.visibleWindows()) {
    const g = await desktop.geometry(id);
    if (g.WIDTH === 1040) return { id, ...g };
  }
  return null;
}

test('start-up and single instance', async (t) => {
  const desktop = await startDesktop('startup', { wm: true });
  t.after(() => desktop.close());

  const first = desktop.launch();
  const win = await waitFor('the main window', () => mainWindow(desktop));
  assert.equal(win.HEIGHT, 700);
  assert.ok(Math.abs(win.X - (1280 - 1040) / 2) <= 10, `centred horizontally (x=${win.X})`);

  await t.test('a second launch hands over and ends with 0, making no window', async () => {
    const before = (await desktop.visibleWindows()).length;
    const second = desktop.launch(['--quick-not-a-flag']);
    assert.equal(await second.exited, 0);
    assert.equal(second.output, '');
    assert.equal((await desktop.visibleWindows()).length, before);
  });

  await t.test('closing the main window hides it and the program keeps running', async () => {
    await desktop.requestClose(win.id);
    await waitFor('the main window to hide', async () => !(await mainWindow(desktop)));
    assert.equal(first.exitCode, null);
    const again = desktop.launch([]);
    assert.equal(await again.exited, 0);
    await waitFor('the main window to come back', () => mainWindow(desktop));
  });
});

test('--hidden starts without a visible window; a later launch brings it up', async (t) => {
  const desktop = await startDesktop('hidden');
  t.after(() => desktop.close());
  const first = desktop.launch(['--other', '--hidden']);
  // The program is up once it owns its bus name.
  await waitFor('the instance on the bus', () => desktop.ownsName('ro.tolvera.app'));
  assert.deepEqual(await desktop.visibleWindows(), []);
  assert.equal(first.exitCode, null);
  const second = desktop.launch(['--hidden']);
  assert.equal(await second.exited, 0);
  await waitFor('the main window', () => mainWindow(desktop));
});

test('without a display the toolkit failure is reported', async (t) => {
  const desktop = await startDesktop('nodisplay');
  t.after(() => desktop.close());
  const child = desktop.launch([], { DISPLAY: ':9999' });
  assert.notEqual(await child.exited, 0);
  assert.match(child.output, /^Failed to initialize gtk backend!: /);
});

test('without a loadable tray library the start-up stops with the loader report', async (t) => {
  const desktop = await startDesktop('notray');
  t.after(() => desktop.close());
  const libdir = '/usr/lib/x86_64-linux-gnu';
  const names = [
    'libayatana-appindicator3.so.1',
    'libappindicator3.so.1',
    'libayatana-appindicator3.so',
    'libappindicator3.so',
  ];
  // A private mount namespace hides the library files from this one process.
  const hide = names
    .map((n) => `[ -e ${libdir}/${n} ] && mount --bind /dev/null ${libdir}/${n};`)
    .join(' ');
  const unshare = process.getuid() === 0 ? ['-m'] : ['-r', '-m'];
  const child = desktop.launchWith('unshare', [
    ...unshare,
    'sh',
    '-c',
    `${hide} exec "$0"`,
    require('./harness').BIN,
  ]);
  assert.notEqual(await child.exited, 0);
  const lines = child.output.trim().split('\n');
  assert.equal(lines[0], 'Failed to load ayatana-appindicator3 or appindicator3 dynamic library');
  assert.equal(lines.length, 5, child.output);
  names.forEach((n, i) =>
    assert.ok(lines[i + 1].includes(n), `line ${i + 1} names ${n}: ${lines[i + 1]}`),
  );
});
