// Journeys of the account sheet: signing out, deleting the account with the
// code the service e-mails, and the switch that starts the program at login.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startDesktop, startStandIn, waitFor, BIN } = require('./harness');
const { tray } = require('./tray_lib');
const lib = require('./journey_lib');

const ADDRESS = 'ana.pop@example.com';

// Window coordinates of the sheet's controls (the window is 1040×700).
const ACCOUNT_BUTTON = [150, 662];
const SIGN_OUT = [326, 518];
const DELETE = [709, 518];
const SEND_CODE = [520, 446];
const AUTOSTART_SWITCH = [713, 319];

// The main account signed in from an earlier run, and the program started.
async function signedIn(t, name) {
  const server = await startStandIn(t);
  const desktop = await startDesktop(name);
  t.after(() => desktop.close());
  const { token } = await lib.control(server, 'POST', 'token', { email: ADDRESS });
  fs.mkdirSync(lib.dataDir(desktop), { recursive: true });
  fs.writeFileSync(lib.tokenFile(desktop), token, { mode: 0o600 });
  const { child, win } = await lib.startProgram(desktop);
  await lib.waitRequest(server, 'GET', '/chat');
  await lib.screens.main(desktop, win);
  return { server, desktop, child, win, token };
}

async function openSheet(desktop, win) {
  await lib.click(desktop, win, ...ACCOUNT_BUTTON);
  await lib.screens.sheet(desktop, win);
}

test('signing out from the account sheet tells the service and forgets the token', async (t) => {
  const { server, desktop, win, token } = await signedIn(t, 'signout');
  await openSheet(desktop, win);
  await desktop.screenshot('journey-account-1-sheet.png');

  const from = server.requests.length;
  await lib.click(desktop, win, ...SIGN_OUT);
  const logout = await lib.waitRequest(server, 'POST', '/auth/logout', { from });
  assert.equal(logout.headers.authorization, `Bearer ${token}`);
  assert.equal(logout.headers['user-agent'], 'Tolvera-Desktop/1.0.0');
  await lib.screens.gate(desktop, win);
  await desktop.screenshot('journey-account-2-signed-out.png');
  assert.equal(fs.existsSync(lib.tokenFile(desktop)), false, 'the token file is gone');
  assert.equal(server.state.tokens.has(token), false, 'the service dropped the token');
  assert.equal(server.state.accounts.has(ADDRESS), true);
});

test('a token the service no longer knows: the start removes it without telling the service', async (t) => {
  const server = await startStandIn(t);
  const desktop = await startDesktop('dead-token');
  t.after(() => desktop.close());
  fs.mkdirSync(lib.dataDir(desktop), { recursive: true });
  fs.writeFileSync(lib.tokenFile(desktop), 'revoked-long-ago\n', { mode: 0o600 });
  const { win } = await lib.startProgram(desktop);
  const me = await lib.waitRequest(server, 'GET', '/me');
  assert.equal(
    me.headers.authorization,
    'Bearer revoked-long-ago',
    'the token goes without its line end',
  );
  await lib.screens.gate(desktop, win);
  assert.equal(fs.existsSync(lib.tokenFile(desktop)), false);
  assert.deepEqual(lib.apiRequests(server, 'POST', '/auth/logout'), []);
});

test('deleting the account with the e-mailed code signs out without telling the service', async (t) => {
  const { server, desktop, win, token } = await signedIn(t, 'delete');
  await openSheet(desktop, win);
  const from = server.requests.length;
  await lib.click(desktop, win, ...DELETE);
  await lib.screens.deleteFirstStage(desktop, win);
  await desktop.screenshot('journey-account-3-delete.png');
  await lib.click(desktop, win, ...SEND_CODE);
  const ask = await lib.waitRequest(server, 'POST', '/account/delete/code', { from });
  assert.equal(ask.headers.authorization, `Bearer ${token}`);
  const { code } = await lib.control(
    server,
    'GET',
    `code?email=${encodeURIComponent(ADDRESS)}&kind=delete`,
  );
  assert.match(code, /^[0-9]{6}$/);

  // The code field takes the focus; the button after it is usable once six digits are in.
  await lib.screens.deleteCodeStage(desktop, win);
  await lib.type(desktop, win, code);
  await lib.screens.deleteReady(desktop, win);
  await desktop.screenshot('journey-account-4-delete-code.png');
  assert.deepEqual(
    lib.apiRequests(server, 'POST', '/account/delete', from),
    [],
    'typing alone deletes nothing',
  );
  await lib.key(desktop, win, 'Tab', 'Return');
  const del = await lib.waitRequest(server, 'POST', '/account/delete', { from });
  assert.deepEqual(del.json, { code });
  assert.equal(del.headers.authorization, `Bearer ${token}`);

  await lib.screens.gate(desktop, win);
  await desktop.screenshot('journey-account-5-deleted.png');
  assert.equal(server.state.accounts.has(ADDRESS), false, 'the account is gone');
  assert.equal(fs.existsSync(lib.tokenFile(desktop)), false, 'the token file is gone');
  assert.deepEqual(
    lib.apiRequests(server, 'POST', '/auth/logout'),
    [],
    'no sign-out request after a deletion',
  );
});

// The arguments of a desktop entry's Exec line, quotes and escapes undone.
function execArguments(entry) {
  const exec = /^Exec=(.*)$/m.exec(entry)[1].replace(/\\\\/g, '\\');
  return [...exec.matchAll(/"((?:[^"\\]|\\.)*)"|(\S+)/g)].map((m) =>
    m[1] !== undefined ? m[1].replace(/\\(.)/g, '$1') : m[2],
  );
}

test('start at login: the switch writes the autostart entry, whose command starts hidden with the tray', async (t) => {
  const { server, desktop, child, win } = await signedIn(t, 'autostart');
  const entryFile = path.join(desktop.env.XDG_CONFIG_HOME, 'autostart', 'ro.tolvera.app.desktop');
  assert.equal(fs.existsSync(entryFile), false);
  await openSheet(desktop, win);
  await lib.click(desktop, win, ...AUTOSTART_SWITCH);
  const entry = await waitFor(
    'the autostart entry',
    () => fs.existsSync(entryFile) && fs.readFileSync(entryFile, 'utf8'),
    { timeout: lib.SLOW },
  );
  await desktop.screenshot('journey-autostart-1-switch-on.png');
  assert.match(entry, /^X-GNOME-Autostart-enabled=true$/m);
  assert.doesNotMatch(entry, /^Hidden=true$/m);
  assert.deepEqual(execArguments(entry), [BIN, '--hidden']);
  assert.equal(await lib.quitByTray(desktop, child), 0);

  // What the session does at login.
  const [command, ...args] = execArguments(entry);
  const from = server.requests.length;
  const login = desktop.launchWith(command, args);
  const menu = tray(desktop);
  await waitFor('the tray menu', async () => (await menu.labels()).length === 3, {
    timeout: lib.SLOW,
  });
  assert.ok(await menu.iconFile(), 'the tray picture is on disk');
  // The hidden page still signs in and draws the day into the tray.
  await lib.waitRequest(server, 'GET', '/day', { from });
  assert.deepEqual(await desktop.visibleWindows(), [], 'no window at login');
  assert.equal(login.exitCode, null);
  await desktop.screenshot('journey-autostart-2-hidden.png');

  const again = desktop.launch([]);
  assert.equal(await again.exited, 0, 'the later launch hands over');
  const shown = await waitFor('the main window', () => lib.mainWindow(desktop), {
    timeout: lib.SLOW,
  });
  await lib.screens.main(desktop, shown);
  await desktop.screenshot('journey-autostart-3-shown.png');
  assert.equal((await desktop.visibleWindows()).length, 1, 'only the main window');
});
