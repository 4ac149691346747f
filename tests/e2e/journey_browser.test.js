// Journey of the sign-in through the default browser: the program opens the
// service's sign-in page, the browser hands the login link back by launching
// the program again, and the running instance completes the sign-in.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startDesktop, startStandIn, waitFor, BIN, ORIGIN } = require('./harness');
const lib = require('./journey_lib');
const desk = require('./desk_lib');

const SIGN_IN_PAGE = new RegExp(
  `^${ORIGIN.replace(/\./g, '\\.')}/login/app/(apple|google)\\?proof=([A-Za-z0-9_-]{43})&locale=(ro|en)$`,
);
const base64url = (buf) =>
  buf.toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');

test('browser sign-in: cancelled with "Renunță", refused, then completed through the login link', async (t) => {
  const server = await startStandIn(t, { loginPage: 'auto' });
  const desktop = await startDesktop('browser');
  t.after(() => desktop.close());
  const browser = lib.installFakeBrowser(desktop, BIN);

  const { win } = await lib.startProgram(desktop);
  await lib.screens.gate(desktop, win);

  await t.test('the program registered itself as the handler of its login links', () => {
    const entry = fs.readFileSync(path.join(browser.apps, 'ro.tolvera.app.desktop'), 'utf8');
    assert.match(entry, /^\[Desktop Entry\]$/m);
    // A plain path stays unquoted: xdg-open's generic mode runs the first word as it stands.
    assert.match(entry, new RegExp(`^Exec=${BIN.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} %u$`, 'm'));
    assert.match(
      entry,
      /^MimeType=x-scheme-handler\/tolvera-login;$/m,
      'it claims its own scheme only',
    );
    const mimeapps = fs.readFileSync(
      path.join(desktop.env.XDG_CONFIG_HOME, 'mimeapps.list'),
      'utf8',
    );
    assert.match(mimeapps, /^x-scheme-handler\/tolvera-login=ro\.tolvera\.app\.desktop;?$/m);
    assert.match(
      mimeapps,
      /^x-scheme-handler\/https=fake-browser\.desktop;?$/m,
      'the browser stays the default',
    );
  });

  // The focus is in the e-mail field: the provider buttons come before it.
  browser.hold(true);
  await lib.key(desktop, win, 'shift+Tab', 'shift+Tab', 'Return');
  const [opened, held] = await browser.call(0, 'link');
  const [, via, heldProof, locale] = SIGN_IN_PAGE.exec(opened.slice('open '.length)) || [];
  assert.equal(via, 'apple', opened);
  // The system speaks English (LANG=C).
  assert.equal(locale, 'en');
  const staleLink = held.slice('link '.length);
  assert.match(staleLink, /^tolvera-login:\/\/auth\/?\?code=[A-Za-z0-9_-]+$/);
  await lib.screens.notEmailStage(desktop, win);
  await desktop.screenshot('journey-browser-1-waiting.png');

  // "Renunță" is the only control of the waiting stage.
  await lib.key(desktop, win, 'Tab', 'Return');
  await lib.screens.emailStage(desktop, win);
  await desktop.screenshot('journey-browser-2-cancelled.png');
  assert.equal(
    await lib.noArea(desktop, win, lib.ERROR_LINE.email, lib.isRed),
    true,
    'no error line after a cancel',
  );
  assert.deepEqual(lib.apiRequests(server, 'POST', '/auth/handoff'), []);

  // The link of the abandoned sign-in now finds nobody waiting.
  const late = desktop.launch([staleLink]);
  assert.equal(await late.exited, 0);
  assert.deepEqual(lib.apiRequests(server, 'POST', '/auth/handoff'), []);
  assert.equal(lib.readToken(desktop), null);

  // A hand-off the service refuses ends on the e-mail stage with the page's own text.
  browser.hold(false);
  await lib.control(server, 'POST', 'fault', {
    path: '/auth/handoff',
    method: 'POST',
    status: 400,
    json: { message: 'not shown' },
    times: 1,
  });
  await lib.key(desktop, win, 'shift+Tab', 'Return');
  await browser.call(1, 'exit');
  await lib.waitRequest(server, 'POST', '/auth/handoff');
  await lib.screens.emailError(desktop, win);
  await desktop.screenshot('journey-browser-3-refused.png');
  assert.equal(lib.readToken(desktop), null);

  const from = server.requests.length;
  await lib.key(desktop, win, 'shift+Tab', 'Return');
  const call = await browser.call(2, 'exit');
  const [, via2, proof, locale2] = SIGN_IN_PAGE.exec(call[0].slice('open '.length)) || [];
  assert.equal(via2, 'google', call[0]);
  assert.equal(locale2, 'en');
  assert.notEqual(proof, heldProof, 'a fresh secret for every sign-in');
  assert.equal(
    call[2],
    'exit 0',
    'the browser\u2019s launch of the program handed over and ended with 0',
  );
  const link = call[1].slice('link '.length);
  const code = /code=([A-Za-z0-9_-]+)$/.exec(link)[1];

  const handoff = await lib.waitRequest(server, 'POST', '/auth/handoff', { from });
  assert.deepEqual(Object.keys(handoff.json), ['code', 'device', 'secret']);
  assert.equal(handoff.body.toString(), JSON.stringify(handoff.json), 'compact, keys in order');
  assert.equal(handoff.json.code, code);
  assert.equal(handoff.json.device, os.hostname().trim() || 'PC');
  assert.match(handoff.json.secret, /^[A-Za-z0-9_-]{43}$/);
  assert.equal(
    base64url(crypto.createHash('sha256').update(handoff.json.secret, 'ascii').digest()),
    proof,
    'the proof is the S256 challenge of the secret',
  );
  assert.equal(handoff.headers['content-type'], 'application/json');
  assert.equal(handoff.headers['user-agent'], 'Tolvera-Desktop/1.0.0');
  assert.equal(handoff.headers.authorization, undefined);
  assert.equal(
    lib.apiRequests(server, 'GET', '/login/app/*').length,
    0,
    'the sign-in page is not under the API',
  );
  assert.equal(
    server.requests.slice(from).filter((r) => r.path.startsWith('/login/app/google?')).length,
    1,
  );

  const day = await lib.waitRequest(server, 'GET', '/day', { from });
  const token = lib.readToken(desktop);
  assert.ok(token);
  assert.equal(day.headers.authorization, `Bearer ${token}`);
  assert.deepEqual(
    { ...server.state.tokens.get(token), issued: undefined },
    { email: 'ana.pop@example.com', device: handoff.json.device, via: 'google', issued: undefined },
  );
  await lib.screens.main(desktop, win);
  await desktop.screenshot('journey-browser-4-signed-in.png');
});

test('a login link whose scheme is in capitals still completes the waiting sign-in', async (t) => {
  const server = await startStandIn(t, { loginPage: 'auto' });
  const desktop = await startDesktop('browser-caps');
  t.after(() => desktop.close());
  const browser = lib.installFakeBrowser(desktop, BIN);
  browser.hold(true);

  const { win } = await lib.startProgram(desktop);
  await lib.screens.gate(desktop, win);
  await lib.key(desktop, win, 'shift+Tab', 'Return');
  const [, held] = await browser.call(0, 'link');
  const code = /code=([A-Za-z0-9_-]+)$/.exec(held)[1];

  // Two arguments: the link is not handed on (its code would take the waiting sign-in).
  const extra = desktop.launch(['tolvera-login://auth?code=handed-on-by-mistake', '--verbose']);
  assert.equal(await extra.exited, 0);
  // The link service writes the scheme in lower case.
  const caps = desktop.launch([`TOLVERA-LOGIN://auth?code=${code}`]);
  assert.equal(await caps.exited, 0);
  const handoff = await lib.waitRequest(server, 'POST', '/auth/handoff');
  assert.equal(
    handoff.json.code,
    code,
    'the capitals link reached the sign-in, the two-argument one did not',
  );
  assert.equal(lib.apiRequests(server, 'POST', '/auth/handoff').length, 1);
  await lib.screens.main(desktop, win);
  assert.equal(server.state.tokens.get(lib.readToken(desktop)).via, 'google');
});

test('a login link brings up no window by itself; the waiting sign-in does once its code comes', async (t) => {
  const server = await startStandIn(t, { loginPage: 'auto' });
  const desktop = await startDesktop('browser-hidden');
  t.after(() => desktop.close());
  desk.extend(desktop);
  const browser = lib.installFakeBrowser(desktop, BIN);
  browser.hold(true);
  const { win } = await lib.startProgram(desktop);
  await lib.screens.gate(desktop, win);

  // Toggling the quick entry after a launch shows that the instance has handled that launch.
  const handled = async () => {
    assert.equal(await desktop.launch(['--quick']).exited, 0);
    await waitFor('the quick entry', () => lib.windowOfWidth(desktop, 732), { timeout: lib.SLOW });
    const main = await lib.mainWindow(desktop);
    assert.equal(await desktop.launch(['--quick']).exited, 0);
    await waitFor('the quick entry to hide', async () => !(await lib.windowOfWidth(desktop, 732)), {
      timeout: lib.SLOW,
    });
    return main;
  };
  const hideMain = async () => {
    await desktop.askToClose(win.id);
    await waitFor('the main window to hide', async () => !(await lib.mainWindow(desktop)), {
      timeout: lib.SLOW,
    });
  };

  await hideMain();
  assert.equal(await desktop.launch(['tolvera-login://auth?code=nobody-waits']).exited, 0);
  assert.equal(await handled(), null, 'a link while no sign-in waits shows nothing');

  assert.equal(await desktop.launch([]).exited, 0);
  await waitFor('the main window', () => lib.mainWindow(desktop), { timeout: lib.SLOW });
  await lib.key(desktop, win, 'shift+Tab', 'Return');
  const [, held] = await browser.call(0, 'link');
  await hideMain();
  assert.equal(await desktop.launch([held.slice('link '.length)]).exited, 0);
  await waitFor('the main window', () => lib.mainWindow(desktop), { timeout: lib.SLOW });
  await lib.waitRequest(server, 'POST', '/auth/handoff');
  await lib.screens.main(desktop, win);
  await desktop.screenshot('journey-browser-5-brought-up.png');
});

test('the desktop hands the login link to the program\u2019s own handler, installed under an awkward path', async (t) => {
  const server = await startStandIn(t, { loginPage: 'auto' });
  const desktop = await startDesktop('browser-gio');
  t.after(() => desktop.close());
  // A space, a dollar and a quote: each needs its own escape in an Exec line.
  const odd = path.join(desktop.dir, 'Tol vera $HOME "x"', 'tolvera');
  fs.mkdirSync(path.dirname(odd), { recursive: true });
  fs.copyFileSync(BIN, odd);
  fs.chmodSync(odd, 0o755);
  const browser = lib.installFakeBrowser(desktop, odd);
  browser.viaDesktop(true);

  const child = desktop.launchWith(odd, []);
  const win = await waitFor('the main window', () => lib.mainWindow(desktop), {
    timeout: lib.SLOW,
  });
  await lib.screens.gate(desktop, win);
  const entry = fs.readFileSync(path.join(browser.apps, 'ro.tolvera.app.desktop'), 'utf8');
  assert.match(entry, /^Exec="[^\n]*Tol vera \\\\\$HOME \\\\"x\\\\"\/tolvera" %u$/m, entry);

  await lib.key(desktop, win, 'shift+Tab', 'Return');
  const call = await browser.call(0, 'exit');
  assert.equal(call[2], 'exit 0', `gio open: ${call.join(' | ')}`);
  const handoff = await lib.waitRequest(server, 'POST', '/auth/handoff');
  assert.equal(handoff.json.code, /code=([A-Za-z0-9_-]+)$/.exec(call[1])[1]);
  await lib.screens.main(desktop, win);
  assert.equal(child.exitCode, null);
});

test('with no desktop detected, xdg-open starts the program\u2019s handler and the sign-in completes', async (t) => {
  const server = await startStandIn(t, { loginPage: 'auto' });
  const desktop = await startDesktop('browser-xdg');
  t.after(() => desktop.close());
  const browser = lib.installFakeBrowser(desktop, BIN);
  browser.viaXdgOpen(true);

  const { child, win } = await lib.startProgram(desktop);
  await lib.screens.gate(desktop, win);
  await lib.key(desktop, win, 'shift+Tab', 'Return');
  const call = await browser.call(0, 'exit');
  // xdg-open answers 4 when it cannot run the handler it found.
  assert.equal(call[call.length - 1], 'exit 0', `xdg-open: ${call.join(' | ')}`);
  const handoff = await lib.waitRequest(server, 'POST', '/auth/handoff');
  assert.equal(handoff.json.code, /code=([A-Za-z0-9_-]+)$/.exec(call[1])[1]);
  await lib.screens.main(desktop, win);
  await desktop.screenshot('journey-browser-6-xdg-open.png');
  assert.ok(lib.readToken(desktop));
  assert.equal(child.exitCode, null);
});

test('with no handler of https known to GIO, xdg-open finds the browser through $BROWSER and the sign-in completes', async (t) => {
  const server = await startStandIn(t, { loginPage: 'auto' });
  const desktop = await startDesktop('browser-env');
  t.after(() => desktop.close());
  // A bare window-manager session: no desktop entry claims http or https (the system's
  // own applications folder is left out too), the browser is named by $BROWSER alone.
  const browser = lib.installFakeBrowser(desktop, BIN, { entry: false });
  const noApps = path.join(desktop.dir, 'no-applications');
  fs.mkdirSync(noApps);
  const { child, win } = await lib.startProgram(desktop, [], {
    XDG_DATA_DIRS: noApps,
    BROWSER: browser.script,
  });
  await lib.screens.gate(desktop, win);
  // "Continuă cu Google".
  await lib.key(desktop, win, 'shift+Tab', 'Return');
  const call = await browser.call(0, 'exit');
  const [, via] = SIGN_IN_PAGE.exec(call[0].slice('open '.length)) || [];
  assert.equal(via, 'google', call[0]);
  const handoff = await lib.waitRequest(server, 'POST', '/auth/handoff');
  assert.equal(handoff.json.code, /code=([A-Za-z0-9_-]+)$/.exec(call[1])[1]);
  await lib.screens.main(desktop, win);
  await desktop.screenshot('journey-browser-7-browser-variable.png');
  assert.ok(lib.readToken(desktop));
  assert.equal(child.exitCode, null);
});
