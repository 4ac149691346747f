// The whole program facing faults and bad input: the service down or stalling,
// error answers, a token that dies, broken files, garbage on the command line
// and malformed login links. Each time nothing is lost and the outcome is clear.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { startDesktop, startStandIn, waitFor, PORT } = require('./harness');
const lib = require('./journey_lib');
const f = require('./faults_lib');

test('service down at start: the waiting spinner, a new try every 4 s, the main screen once it answers', async (t) => {
  const desktop = await startDesktop('down');
  t.after(() => desktop.close());
  const token = crypto.randomBytes(24).toString('hex');
  f.writeToken(desktop, token);

  // Nothing listens on the service's port yet.
  const { win } = await lib.startProgram(desktop);
  assert.ok(await f.waitSpinner(desktop, win), 'only the spinner: no sign-in screen, no main screen');
  await desktop.screenshot('faults-down-1-spinner.png');

  // A service that drops every connection: the page keeps asking for the account.
  const drop = await f.dropper(PORT);
  try {
    await waitFor('three tries', () => drop.seen.length >= 3, { timeout: lib.SLOW });
  } finally {
    await drop.close();
  }
  const tries = drop.seen.slice(0, 3);
  assert.deepEqual(tries.map((s) => s.line), Array(3).fill('GET /api/v1/me HTTP/1.1'));
  for (let i = 1; i < tries.length; i++) {
    assert.ok(tries[i].time - tries[i - 1].time >= 3900, `4 s between tries: ${tries[i].time - tries[i - 1].time} ms`);
  }
  assert.ok(await f.waitSpinner(desktop, win), 'still waiting, without a message');

  const server = await startStandIn(t);
  f.knowToken(server, token);
  const me = await lib.waitRequest(server, 'GET', '/me');
  assert.equal(me.headers.authorization, `Bearer ${token}`);
  await lib.waitRequest(server, 'GET', '/day');
  await lib.waitRequest(server, 'GET', '/chat');
  await lib.screens.main(desktop, win);
  await desktop.screenshot('faults-down-2-main.png');
});

// The error line under the e-mail field, wide enough for the longest text.
const EMAIL_ERROR = [560, 466, 460, 34];

test('sign-in form: a lost connection, a stall after the status line and a 500 in HTML; the address stays', async (t) => {
  const server = await startStandIn(t);
  const desktop = await startDesktop('form');
  t.after(() => desktop.close());
  const { win } = await lib.startProgram(desktop);
  await lib.screens.emailStage(desktop, win);
  await lib.type(desktop, win, 'ana.pop@example.com');
  const fault = (spec) => lib.control(server, 'POST', 'fault', { path: '/auth/email', method: 'POST', times: 1, ...spec });
  const submit = async () => {
    const from = server.requests.length;
    await lib.key(desktop, win, 'Return');
    const req = await lib.waitRequest(server, 'POST', '/auth/email', { from });
    assert.equal(req.json.email, 'ana.pop@example.com', 'the address is still in the field');
    return req;
  };

  await fault({ drop: true });
  await submit();
  const unreachable = await f.waitSpan(desktop, win, 'the error line', EMAIL_ERROR, lib.isRed, () => true);
  await desktop.screenshot('faults-form-1-dropped.png');

  // The status line and headers come, the body never does: the request ends at
  // its 30 s time-out, and the status it got is kept, so the page shows its
  // general text, not the one for an unreachable service.
  await fault({ hang: true, status: 503 });
  const stalled = await submit();
  await f.waitBlank(desktop, win, 'the error line to clear', EMAIL_ERROR, lib.isRed);
  const general = await f.waitSpan(desktop, win, 'the general error text', EMAIL_ERROR, lib.isRed, () => true,
    { timeout: 90000 });
  const waited = Date.now() - Date.parse(stalled.time);
  assert.ok(waited >= 29000, `the page waited for the time-out: ${waited} ms`);
  assert.ok(Math.abs(general.left - unreachable.left) < 10, 'in the same place');
  assert.ok(general.width < unreachable.width - 40, `another, shorter text: ${general.width} < ${unreachable.width}`);
  await desktop.screenshot('faults-form-2-stalled.png');

  // A 500 with an HTML page for a body: no data, the same general text.
  await fault({ status: 500, type: 'text/html', text: '<!DOCTYPE html><html><body><h1>Internal Server Error</h1></body></html>' });
  await submit();
  await f.waitBlank(desktop, win, 'the error line to clear', EMAIL_ERROR, lib.isRed);
  const html = await f.waitSpan(desktop, win, 'the general error text', EMAIL_ERROR, lib.isRed, () => true);
  assert.deepEqual(html, general, 'the same text in the same place');
  await desktop.screenshot('faults-form-3-html-500.png');

  // The service is back: the same address goes on to the code stage.
  await submit();
  await lib.screens.notEmailStage(desktop, win);
  assert.equal(server.state.outbox.filter((m) => m.to === 'ana.pop@example.com').length, 1, 'one code sent');
  await desktop.screenshot('faults-form-4-code-stage.png');
});
