// The two switches of the account sheet, as the user flips them: the quick-entry
// shortcut (the preferences file and the key grab) and the start with the computer
// (the autostart entry); a restart with the shortcut off.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const lib = require('./desk_lib');
const { BIN } = require('./harness');
const { tray, QUIT } = require('./tray_lib');

// Places in the main window (1040 by 700), from its screenshots: the account
// button at the bottom of the day column, and the sheet's two switches.
const ACCOUNT_BUTTON = [80, 661];
const AUTOSTART_SWITCH = [713, 319];
const HOTKEY_SWITCH = [713, 369];
const CHAT_HEADER = [700, 36];

const clickAt = (desktop, win, [x, y]) => desktop.clickAt(win.X + x, win.Y + y);

// The sheet is up once its look-up of the account has gone out.
async function openSheet(server, desktop, win) {
  const from = server.requests.length;
  await clickAt(desktop, win, ACCOUNT_BUTTON);
  await lib.waitForRequest(server, 'GET', '/me', { from });
}

// Nothing shows the quick entry for a while: the shortcut press went nowhere.
async function staysHidden(desktop, ms = 1500) {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    assert.equal(await desktop.quickWindow(), null, 'the quick entry came up');
    await new Promise((r) => setTimeout(r, 100));
  }
}

// An Exec value split as the desktop entry rules do: blanks apart, double quotes around
// an argument, a backslash before a quote, backquote, dollar or backslash inside them.
function execArgs(value) {
  const args = [];
  const re = /"((?:[^"\\]|\\.)*)"|(\S+)/g;
  let m;
  while ((m = re.exec(value))) args.push(m[1] !== undefined ? m[1].replace(/\\(.)/g, '$1') : m[2]);
  return args;
}

const readIf = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : null);

test('switches: the shortcut off and on, start with the computer on and off; a restart with the shortcut off', async (t) => {
  const { server, desktop, app } = await lib.signedInStart(t, 'switches');
  const prefsFile = path.join(desktop.configDir, 'prefs.json');
  const entry = path.join(desktop.env.XDG_CONFIG_HOME, 'autostart', 'ro.tolvera.app.desktop');
  const win = await lib.mainScreen(server, desktop);
  await lib.waitForRequest(server, 'GET', '/day');
  assert.equal(await desktop.hotkeyHeld(), true, 'the shortcut is grabbed at start');
  assert.equal(readIf(prefsFile), null, 'no preferences file until a switch is flipped');

  await openSheet(server, desktop, win);
  await lib.shot(desktop, 'journey-switches-1-sheet.png');

  // Shortcut off: the file holds the compact object and the grab is let go.
  await clickAt(desktop, win, HOTKEY_SWITCH);
  await lib.waitFor('the preferences file', () => readIf(prefsFile) === '{"hotkey":false}');
  assert.equal(fs.statSync(prefsFile).size, 16);
  await lib.waitFor('the grab to go', async () => !(await desktop.hotkeyHeld()));
  await lib.shot(desktop, 'journey-switches-2-hotkey-off.png');
  // Away from the switch (Esc closes the sheet): a space key would flip a focused switch. Esc gives
  // the focus back to the account button, where a space would open the sheet again: a click on the
  // chat's header takes it off.
  await desktop.x('key', 'Escape');
  await clickAt(desktop, win, CHAT_HEADER);
  await desktop.x('key', 'ctrl+alt+space');
  await staysHidden(desktop);
  assert.equal(readIf(prefsFile), '{"hotkey":false}');

  // On again: both come back.
  await openSheet(server, desktop, win);
  await clickAt(desktop, win, HOTKEY_SWITCH);
  await lib.waitFor('the preferences file', () => readIf(prefsFile) === '{"hotkey":true}');
  assert.equal(fs.statSync(prefsFile).size, 15);
  await lib.waitFor('the grab to come back', () => desktop.hotkeyHeld());
  await desktop.x('key', 'Escape');
  await desktop.x('key', 'ctrl+alt+space');
  await lib.waitFor('the shortcut to show the quick entry', () => desktop.quickWindow());
  await desktop.x('key', 'Escape');
  await lib.waitFor('Esc to hide it', async () => !(await desktop.quickWindow()));

  // Start with the computer: an autostart entry that starts the program hidden.
  await openSheet(server, desktop, win);
  assert.equal(readIf(entry), null);
  await clickAt(desktop, win, AUTOSTART_SWITCH);
  const text = await lib.waitFor('the autostart entry', () => readIf(entry));
  const keys = Object.fromEntries(
    text
      .split('\n')
      .filter((l) => l.includes('='))
      .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]),
  );
  assert.match(text, /^\[Desktop Entry\]$/m);
  assert.equal(keys.Type, 'Application');
  assert.equal(keys['X-GNOME-Autostart-enabled'], 'true');
  assert.notEqual(keys.Hidden, 'true');
  assert.deepEqual(
    execArgs(keys.Exec),
    [BIN, '--hidden'],
    `the program with --hidden: ${keys.Exec}`,
  );
  // Quoted only where the Desktop Entry rules require it (xdg-utils' generic mode cannot run a quoted path).
  if (/^[\w/.,+=@:-]+$/.test(BIN))
    assert.equal(keys.Exec, `${BIN} --hidden`, 'a plain path stays unquoted');
  assert.equal(readIf(prefsFile), '{"hotkey":true}', 'the preferences file is not touched');
  await lib.shot(desktop, 'journey-switches-3-autostart-on.png');
  await clickAt(desktop, win, AUTOSTART_SWITCH);
  await lib.waitFor('the autostart entry to go', () => !fs.existsSync(entry));

  // Off once more, then a restart: no grab at all, while --quick still finds the window.
  await clickAt(desktop, win, HOTKEY_SWITCH);
  await lib.waitFor('the preferences file', () => readIf(prefsFile) === '{"hotkey":false}');
  await tray(desktop)
    .click(QUIT)
    .catch(() => {});
  assert.equal(await app.exited, 0);
  assert.equal(await desktop.hotkeyHeld(), false);

  // The restart runs a copy of the program, which is then upgraded while it runs.
  const copy = path.join(desktop.dir, 'bin', 'tolvera');
  fs.mkdirSync(path.dirname(copy), { recursive: true });
  fs.copyFileSync(BIN, copy);
  fs.chmodSync(copy, 0o755);
  const from = server.requests.length;
  const again = desktop.launchWith(copy, [], { GSETTINGS_BACKEND: 'memory' });
  await lib.waitForRequest(server, 'GET', '/chat', { from });
  const win2 = await lib.waitFor('the main window', () => desktop.mainWindow(), {
    timeout: lib.SLOW,
  });
  // The shortcut step of the start-up comes before the main window shows.
  assert.equal(await desktop.hotkeyHeld(), false, 'no shortcut registered');
  await desktop.x('key', 'ctrl+alt+space');
  await staysHidden(desktop);
  const quick = desktop.launch(['--quick']);
  assert.equal(await quick.exited, 0);
  await lib.waitFor('--quick to show the quick entry', () => desktop.quickWindow());
  await desktop.x('key', 'Escape');
  await lib.waitFor('Esc to hide it', async () => !(await desktop.quickWindow()));
  await openSheet(server, desktop, win2);
  await lib.shot(desktop, 'journey-switches-4-restarted.png');

  // An upgrade replaces the file: the kernel now names the running one "<path> (deleted)",
  // and the autostart entry must start the new program at <path>.
  fs.rmSync(copy);
  fs.copyFileSync(BIN, copy);
  fs.chmodSync(copy, 0o755);
  assert.equal(fs.readlinkSync(`/proc/${again.pid}/exe`), `${copy} (deleted)`);
  await clickAt(desktop, win2, AUTOSTART_SWITCH);
  const upgraded = await lib.waitFor('the autostart entry', () => readIf(entry));
  const exec = /^Exec=(.*)$/m.exec(upgraded)[1];
  assert.deepEqual(execArgs(exec), [copy, '--hidden'], exec);
  assert.equal(again.exitCode, null);
});

test('switches: the shortcut pressed again and again while its switch flips; a later launch is still answered', async (t) => {
  const { server, desktop, app } = await lib.signedInStart(t, 'switch-storm');
  const prefsFile = path.join(desktop.configDir, 'prefs.json');
  let win = await lib.mainScreen(server, desktop);
  await lib.waitForRequest(server, 'GET', '/day');
  // The switch away from where the centred quick entry comes up, so clicks reach it.
  await desktop.x('windowmove', win.id, '300', '50');
  win = await lib.waitFor('the moved window', async () => {
    const moved = await desktop.mainWindow();
    return moved && moved.X === 300 && moved;
  });
  await openSheet(server, desktop, win);

  // Three presses at a time, on and on, while the switch flips 30 times.
  let pressing = true;
  const presses = [0, 1, 2].map(async () => {
    while (pressing) await desktop.x('key', '--delay', '2', 'ctrl+alt+space', 'ctrl+alt+space');
  });
  for (let flip = 0; flip < 30; flip++) {
    await clickAt(desktop, win, HOTKEY_SWITCH);
    await new Promise((r) => setTimeout(r, 30));
  }
  pressing = false;
  await Promise.all(presses);

  // Whatever the last flip left: the grab matches the stored switch...
  const stored = () => JSON.parse(readIf(prefsFile)).hotkey;
  await lib.waitFor(
    'the grab to match the switch',
    async () => (await desktop.hotkeyHeld()) === stored(),
  );
  // ...and the program still answers a later launch and its tray.
  const later = desktop.launch([]);
  assert.equal(
    await Promise.race([later.exited, new Promise((r) => setTimeout(() => r('hung'), 15000))]),
    0,
  );
  await lib.waitFor('the main window', () => desktop.mainWindow());
  await tray(desktop).click(QUIT);
  assert.equal(await app.exited, 0);
});
