// Journeys of signing in with an e-mail code or the demo account, and of a
// sign-in that outlives the program.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startDesktop, startStandIn, waitFor } = require('./harness');
const lib = require('./journey_lib');

const UA = 'Tolvera-Desktop/1.0.0';
const deviceName = () => os.hostname().trim() || 'PC';

test('demo account: first start, main screen, quit from the tray, restart still signed in', async (t) => {
  const server = await startStandIn(t);
  const desktop = await startDesktop('demo');
  t.after(() => desktop.close());

  let { child, win } = await lib.startProgram(desktop);
  await lib.screens.gate(desktop, win);
  assert.equal(lib.readToken(desktop), null, 'a first start has no token file');
  assert.deepEqual(
    lib.apiRequests(server, 'GET', '/me'),
    [],
    'signed out: the page does not ask for the account',
  );
  await desktop.screenshot('journey-demo-1-gate.png');

  await lib.type(desktop, win, 'demo@tolvera.ro');
  await lib.key(desktop, win, 'Return');
  const email = await lib.waitRequest(server, 'POST', '/auth/email');
  assert.equal(email.json.email, 'demo@tolvera.ro');
  // The demo account gets no mail: the page sends the build's demo code at once.
  const code = await lib.waitRequest(server, 'POST', '/auth/code');
  assert.deepEqual(code.json, { code: '482915', device: deviceName(), email: 'demo@tolvera.ro' });
  assert.equal(code.body.toString(), JSON.stringify(code.json), 'compact body, keys in order');
  assert.deepEqual(
    server.state.outbox.filter((m) => m.to === 'demo@tolvera.ro'),
    [],
    'no mail for the demo account',
  );

  const day = await lib.waitRequest(server, 'GET', '/day');
  await lib.waitRequest(server, 'GET', '/chat');
  const token = lib.readToken(desktop);
  assert.ok(token, 'the token file is written');
  assert.equal(day.headers.authorization, `Bearer ${token}`);
  assert.equal(server.state.tokens.get(token).email, 'demo@tolvera.ro');
  assert.equal(fs.statSync(lib.tokenFile(desktop)).mode & 0o777, 0o600);
  await lib.screens.main(desktop, win);
  await desktop.screenshot('journey-demo-2-main.png');

  // The demo account speaks Romanian; the system does not (LANG=C): the page
  // keeps the account's language in its local storage.
  assert.equal(day.headers['accept-language'], 'ro');

  assert.ok(
    lib.processesOf(desktop).some((p) => /WebKitWebProcess/.test(p.cmd)),
    'the page runs in a web process',
  );
  assert.equal(await lib.quitByTray(desktop, child), 0, 'quit from the tray ends with 0');
  await waitFor(
    'the web processes to end with the program',
    () => lib.processesOf(desktop).length === 0,
    { timeout: lib.SLOW },
  ).catch(() => assert.fail(`left running: ${JSON.stringify(lib.processesOf(desktop))}`));
  assert.equal(lib.readToken(desktop), token, 'the token file outlives the program');

  const from = server.requests.length;
  ({ child, win } = await lib.startProgram(desktop));
  const me = await lib.waitRequest(server, 'GET', '/me', { from });
  assert.equal(me.headers.authorization, `Bearer ${token}`);
  assert.equal(
    me.headers['accept-language'],
    'ro',
    'the language stored by the page survived the restart',
  );
  assert.equal(me.headers['user-agent'], UA);
  await lib.waitRequest(server, 'GET', '/day', { from });
  assert.deepEqual(lib.apiRequests(server, 'POST', '/auth/*', from), [], 'no new sign-in');
  await lib.screens.main(desktop, win);
  await desktop.screenshot('journey-demo-3-restarted.png');
  assert.equal(child.exitCode, null);
});

test('e-mail code: a wrong code, then the mailed one; requests carry language, agent and token', async (t) => {
  const server = await startStandIn(t);
  const desktop = await startDesktop('email');
  t.after(() => desktop.close());
  const address = 'ana.pop@example.com';
  // A token file with nothing but a line end means signed out; the sign-in replaces it.
  fs.mkdirSync(lib.dataDir(desktop), { recursive: true });
  fs.writeFileSync(lib.tokenFile(desktop), '\n', { mode: 0o644 });

  const { win } = await lib.startProgram(desktop);
  await lib.screens.emailStage(desktop, win);
  await lib.type(desktop, win, `  ${address} `);
  await lib.key(desktop, win, 'Return');
  const email = await lib.waitRequest(server, 'POST', '/auth/email');
  // The system speaks English (LANG=C) and no language is stored yet.
  assert.deepEqual(email.json, { email: address, locale: 'en' }, 'the address goes trimmed');
  assert.equal(email.headers['accept-language'], 'en');
  assert.equal(email.headers['user-agent'], UA);
  assert.equal(email.headers.accept, 'application/json');
  assert.equal(email.headers.authorization, undefined, 'no token before the sign-in');
  assert.deepEqual(lib.apiRequests(server, 'GET', '/me'), [], 'a blank token file is no sign-in');
  const { code } = await lib.control(
    server,
    'GET',
    `code?email=${encodeURIComponent(address)}&kind=sign-in`,
  );
  assert.match(code, /^[0-9]{6}$/);

  await lib.screens.notEmailStage(desktop, win);
  await desktop.screenshot('journey-email-1-code-stage.png');
  const wrong = code === '000000' ? '111111' : '000000';
  await lib.type(desktop, win, wrong);
  const refused = await lib.waitRequest(server, 'POST', '/auth/code');
  assert.deepEqual(refused.json, { code: wrong, device: deviceName(), email: address });
  // The refused code is selected: typing the right one replaces it.
  const from = server.requests.length;
  await lib.screens.codeError(desktop, win);
  assert.equal(lib.readToken(desktop), '\n', 'a refused code writes no token');
  await desktop.screenshot('journey-email-2-wrong-code.png');
  await lib.type(desktop, win, code);
  const signIn = await lib.waitRequest(server, 'POST', '/auth/code', { from });
  assert.deepEqual(signIn.json, { code, device: deviceName(), email: address });
  assert.equal(signIn.headers['accept-language'], 'en');

  const day = await lib.waitRequest(server, 'GET', '/day', { from });
  const chat = await lib.waitRequest(server, 'GET', '/chat', { from });
  const token = lib.readToken(desktop);
  assert.ok(token);
  assert.equal(
    fs.statSync(lib.tokenFile(desktop)).mode & 0o777,
    0o600,
    'the old file\u2019s mode is not kept',
  );
  const entry = server.state.tokens.get(token);
  assert.equal(entry.email, address);
  assert.equal(entry.device, deviceName());
  for (const r of [day, chat]) {
    assert.equal(r.headers.authorization, `Bearer ${token}`);
    // The account's language (ro) replaces the system's from now on.
    assert.equal(r.headers['accept-language'], 'ro');
    assert.equal(r.headers['user-agent'], UA);
  }
  await lib.screens.main(desktop, win);
  await desktop.screenshot('journey-email-3-main.png');
  // Every request since the sign-in carries the token.
  const after = server.requests
    .slice(server.requests.indexOf(signIn) + 1)
    .filter((r) => r.path.startsWith('/api/v1/'));
  assert.ok(after.length >= 2);
  for (const r of after)
    assert.equal(r.headers.authorization, `Bearer ${token}`, `${r.method} ${r.path}`);
});
