// The whole program facing faults and bad input: the service down or stalling,
// error answers, a token that dies, broken files, garbage on the command line
// and malformed login links. Each time nothing is lost and the outcome is clear.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startDesktop, startStandIn, waitFor, BIN, PORT } = require('./harness');
const { parseMultipart } = require('../../tools/stand-in/http_util');
const desk = require('./desk_lib');
const lib = require('./journey_lib');
const f = require('./faults_lib');

// Window coordinates of the account sheet's button and its sign-out (the window is 1040×700).
const ACCOUNT_BUTTON = [150, 662];
const SIGN_OUT = [326, 518];

// An error page of a web server in front of the service.
const HTML_500 = {
  status: 500,
  type: 'text/html',
  text: '<!DOCTYPE html><html><body><h1>Internal Server Error</h1></body></html>',
};

test('service down at start: the waiting spinner, a new try every 4 s, the main screen once it answers', async (t) => {
  const desktop = await startDesktop('down');
  t.after(() => desktop.close());
  const token = crypto.randomBytes(24).toString('hex');
  f.writeToken(desktop, token);

  // Nothing listens on the service's port yet.
  const { win } = await lib.startProgram(desktop);
  assert.ok(
    await f.waitSpinner(desktop, win),
    'only the spinner: no sign-in screen, no main screen',
  );
  await desktop.screenshot('faults-down-1-spinner.png');

  // A service that drops every connection: the page keeps asking for the account.
  const drop = await f.dropper(PORT);
  try {
    await waitFor('three tries', () => drop.seen.length >= 3, { timeout: lib.SLOW });
  } finally {
    await drop.close();
  }
  const tries = drop.seen.slice(0, 3);
  assert.deepEqual(
    tries.map((s) => s.line),
    Array(3).fill('GET /api/v1/me HTTP/1.1'),
  );
  for (let i = 1; i < tries.length; i++) {
    const gap = tries[i].time - tries[i - 1].time;
    assert.ok(gap >= 3900 && gap < 9000, `4 s between tries: ${gap} ms`);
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

test('sign-in form: a lost connection, a stall after the status line, a 500 in HTML; the address stays', async (t) => {
  const server = await startStandIn(t);
  const desktop = await startDesktop('form');
  t.after(() => desktop.close());
  const { win } = await lib.startProgram(desktop);
  await lib.screens.emailStage(desktop, win);
  await lib.type(desktop, win, 'ana.pop@example.com');
  const fault = (how) =>
    lib.control(server, 'POST', 'fault', { path: '/auth/email', method: 'POST', times: 1, ...how });
  const submit = async () => {
    const from = server.requests.length;
    await lib.key(desktop, win, 'Return');
    const req = await lib.waitRequest(server, 'POST', '/auth/email', { from });
    assert.equal(req.json.email, 'ana.pop@example.com', 'the address is still in the field');
    return req;
  };

  // Every try dropped (the HTTP client tries once more on a kept-alive connection).
  await lib.control(server, 'POST', 'fault', { path: '/auth/email', method: 'POST', drop: true });
  await submit();
  const unreachable = await f.waitSpan(
    desktop,
    win,
    'the error line',
    EMAIL_ERROR,
    lib.isRed,
    () => true,
  );
  await lib.control(server, 'DELETE', 'faults');
  await desktop.screenshot('faults-form-1-dropped.png');

  // A 500 with an HTML page for a body: no data, the page's general text.
  await fault(HTML_500);
  await submit();
  const general = await f.waitSpan(
    desktop,
    win,
    'the general error text',
    EMAIL_ERROR,
    lib.isRed,
    (span) => span.width < unreachable.width - 40,
  );
  assert.ok(Math.abs(general.left - unreachable.left) < 10, 'in the same place');
  await desktop.screenshot('faults-form-2-html-500.png');

  // The status line and headers come, the body never does: the request ends at
  // its 30 s time-out and keeps the status it got, so the page shows the same
  // general text, not the one for an unreachable service.
  await fault({ hang: true, status: 503 });
  const stalled = await submit();
  await f.waitBlank(desktop, win, 'the error line to clear', EMAIL_ERROR, lib.isRed);
  const late = await f.waitSpan(
    desktop,
    win,
    'the general error text',
    EMAIL_ERROR,
    lib.isRed,
    () => true,
    { timeout: 90000 },
  );
  const waited = Date.now() - Date.parse(stalled.time);
  assert.ok(waited >= 29000, `the page waited for the time-out: ${waited} ms`);
  assert.deepEqual(late, general, 'the same text in the same place');
  await desktop.screenshot('faults-form-3-stalled.png');

  // The service is back: the same address goes on to the code stage.
  await submit();
  await lib.screens.notEmailStage(desktop, win);
  assert.equal(
    server.state.outbox.filter((m) => m.to === 'ana.pop@example.com').length,
    1,
    'one code sent',
  );
  await desktop.screenshot('faults-form-4-code-stage.png');
});

// The composer's error line (window coordinates), below the thread.
const COMPOSER_ERROR = [340, 601, 660, 14];
// The quick entry's reply, below its row.
const QUICK_REPLY = [60, 96, 612, 40];
const QUICK_HEIGHT = 174;
const isInk = ([r, g, b]) => r < 120 && g < 100 && b < 150;

test('a failed send keeps the text in the composer and the quick entry: a 500 in HTML, a lost connection', async (t) => {
  const { server, desktop } = await desk.signedInStart(t, 'send', {
    standIn: { replyDelayMs: 600000 },
  });
  const win = await desk.mainScreen(server, desktop);
  const account = server.state.accounts.get('ana.pop@example.com');
  const fault = (how) =>
    desk.control('POST', 'fault', { path: '/chat', method: 'POST', times: 1, ...how });
  // The HTTP client tries a request again once when a kept-alive connection dies
  // before any answer: a dropping service drops every try, until the test clears it.
  const dropAll = () =>
    desk.control('POST', 'fault', { path: '/chat', method: 'POST', drop: true });
  const clearFaults = () => desk.control('DELETE', 'faults');
  const send = async (text) => {
    const from = server.requests.length;
    await desktop.x('key', 'Return');
    const post = await desk.waitForRequest(server, 'POST', '/chat', { from });
    const body = parseMultipart(post.headers['content-type'], post.body).find(
      (p) => p.name === 'body',
    );
    assert.equal(body.data.toString('utf8'), text, 'the same text again');
    return post;
  };

  await t.test('the composer', async () => {
    const text = 'supa de linte cu crutoane';
    await desktop.x('type', '--delay', '15', text);
    await fault(HTML_500);
    await send(text);
    const general = await f.waitSpan(
      desktop,
      win,
      'the general error text',
      COMPOSER_ERROR,
      lib.isRed,
      () => true,
      {
        settled: true,
      },
    );
    await desk.shot(desktop, 'faults-send-1-composer-500.png');

    await dropAll();
    await send(text);
    const unreachable = await f.waitSpan(
      desktop,
      win,
      'the unreachable text',
      COMPOSER_ERROR,
      lib.isRed,
      (s) => s.width > general.width + 40,
    );
    assert.ok(Math.abs(unreachable.left - general.left) < 10);
    await clearFaults();
    await desk.shot(desktop, 'faults-send-2-composer-dropped.png');
    assert.equal(account.messages.filter((m) => m.body === text).length, 0, 'nothing stored yet');

    await send(text);
    await waitFor('the message in the thread', () => account.messages.some((m) => m.body === text));
    await f.waitBlank(desktop, win, 'the error line to clear', COMPOSER_ERROR, lib.isRed);
    await desk.shot(desktop, 'faults-send-3-composer-sent.png');
    assert.equal(account.messages.filter((m) => m.body === text).length, 1, 'stored once');
  });

  await t.test('the quick entry', async () => {
    const from = server.requests.length;
    await desktop.x('key', 'ctrl+alt+space');
    const quick = await waitFor('the quick entry', () => f.quickWindow(desktop));
    await waitFor(
      'the quick entry to have the keys',
      async () => (await f.focusedWindow(desktop)) === quick.id,
    );
    await desk.waitForRequest(server, 'GET', '/day', { from });
    const text = 'doua mere si un iaurt';
    await desktop.x('type', '--delay', '15', text);
    await fault(HTML_500);
    await send(text);
    // The reply shows under the line: the card, and the window with it, grows.
    const grown = await waitFor('the reply', async () => {
      const w = await f.quickWindow(desktop);
      return w && w.HEIGHT > quick.HEIGHT ? w : null;
    });
    const general = await f.waitSpan(
      desktop,
      grown,
      'the general error reply',
      QUICK_REPLY,
      isInk,
      () => true,
      {
        settled: true,
      },
    );
    await desk.shot(desktop, 'faults-send-4-quick-500.png');

    await dropAll();
    await send(text);
    await f.waitSpan(
      desktop,
      grown,
      'the unreachable reply',
      QUICK_REPLY,
      isInk,
      (s) => s.width > general.width + 40,
    );
    await clearFaults();
    await desk.shot(desktop, 'faults-send-5-quick-dropped.png');
    assert.equal(account.messages.filter((m) => m.body === text).length, 0, 'nothing stored yet');

    await send(text);
    await waitFor('the line stored', () => account.messages.some((m) => m.body === text));
    assert.equal(account.messages.filter((m) => m.body === text).length, 1, 'stored once');
    await desk.shot(desktop, 'faults-send-6-quick-sent.png');
  });
});

test('a 401 mid-session signs out without telling the service; the token file goes', async (t) => {
  const { server, desktop, token } = await desk.signedInStart(t, 'dead', {
    standIn: { replyDelayMs: 600000 },
  });
  const win = await desk.mainScreen(server, desktop);
  await lib.screens.main(desktop, win);
  assert.equal(lib.readToken(desktop), token);

  // The service forgets the token (signed out on the web, say); the next send meets a 401.
  await desk.control('POST', 'state', { revoke: true });
  const from = server.requests.length;
  await desktop.x('type', '--delay', '15', 'un covrig');
  await desktop.x('key', 'Return');
  const post = await desk.waitForRequest(server, 'POST', '/chat', { from });
  assert.equal(post.headers.authorization, `Bearer ${token}`);
  await lib.screens.gate(desktop, win);
  await lib.screens.emailStage(desktop, win);
  await desktop.screenshot('faults-dead-1-signed-out.png');
  assert.equal(lib.readToken(desktop), null, 'the token file is gone');
  assert.equal(fs.existsSync(lib.tokenFile(desktop)), false);
  assert.deepEqual(lib.apiRequests(server, 'POST', '/auth/logout'), [], 'the service is not told');

  // The quick entry knows it too: no token, nothing fetched.
  const quietFrom = server.requests.length;
  await desktop.x('key', 'ctrl+alt+space');
  // Created as high as its bare card, it grows for the reply.
  await waitFor(
    'the sign-in hint under the line',
    async () => (await f.quickWindow(desktop))?.HEIGHT > QUICK_HEIGHT,
  );
  await desk.shot(desktop, 'faults-dead-2-quick-signed-out.png');
  assert.deepEqual(
    server.requests.slice(quietFrom).map((r) => `${r.method} ${r.path}`),
    [],
  );
});

test('a broken preferences file leaves the shortcut on and is left as it was', async (t) => {
  const cases = [
    ['bytes that are not UTF-8', Buffer.from('\xff\xfe\x80{"hotkey":false}', 'latin1'), true],
    ['a cut-off object', '{"hotkey": fal', true],
    ['a value with garbage after it', '{"hotkey":false} x', true],
    ['a directory', null, true],
    // The same probe sees a switched-off shortcut as free.
    ['a stored false', '{"hotkey":false}', false],
  ];
  for (const [name, content, held] of cases) {
    await t.test(name, async (tt) => {
      const desktop = desk.extend(await startDesktop('prefs'));
      tt.after(() => desktop.close());
      const file = path.join(desktop.configDir, 'prefs.json');
      fs.mkdirSync(content === null ? file : desktop.configDir, { recursive: true });
      if (content !== null) fs.writeFileSync(file, content);
      const { child } = await lib.startProgram(desktop);
      if (held) await waitFor('the shortcut to be held', () => desktop.hotkeyHeld());
      else assert.equal(await desktop.hotkeyHeld(), false);
      assert.equal(child.exitCode, null);
      if (content === null) assert.ok(fs.statSync(file).isDirectory());
      else
        assert.deepEqual(fs.readFileSync(file), Buffer.from(content), 'the file is not rewritten');
    });
  }
});

// Run as root (as CI does), the program would read a file of mode 000: this
// takes the file-permission overrides out of its capabilities, as a user has none.
const asUser = (bin) =>
  process.getuid() === 0
    ? ['setpriv', ['--inh-caps=-all', '--bounding-set=-dac_override,-dac_read_search', bin]]
    : [bin, []];

test('a token file that is not a readable, sendable token is no sign-in: the sign-in screen, no token sent', async (t) => {
  const cases = [
    ['a directory', (file) => fs.mkdirSync(file, { recursive: true })],
    ['a FIFO', (file) => execFileSync('mkfifo', ['-m', '600', file])],
    [
      'a symlink to a good file',
      (file, token) => {
        const target = path.join(path.dirname(file), '..', 'elsewhere');
        fs.writeFileSync(target, token, { mode: 0o600 });
        fs.symlinkSync(target, file);
      },
    ],
    [
      'a file the user cannot read',
      (file, token) => fs.writeFileSync(file, token, { mode: 0o000 }),
      true,
    ],
    // A carriage return between two halves of a good token: no header can carry it.
    [
      'a carriage return inside',
      (file, token) => fs.writeFileSync(file, `${token.slice(0, 10)}\r\n${token.slice(10)}`),
    ],
  ];
  for (const [name, plant, unreadable] of cases) {
    await t.test(name, async (tt) => {
      const server = await startStandIn(tt);
      const desktop = await startDesktop('tokenodd');
      tt.after(() => desktop.close());
      const { token } = await desk.control('POST', 'token', {});
      const file = lib.tokenFile(desktop);
      fs.mkdirSync(path.dirname(file), { recursive: true });
      plant(file, token);
      const [command, prefix] = unreadable ? asUser(BIN) : [BIN, []];
      const child = desktop.launchWith(command, prefix);
      const win = await lib.waitMainWindow(desktop, child);
      // The sign-in screen, not the spinner that waits for ever.
      await lib.screens.gate(desktop, win);
      await desktop.screenshot(`faults-tokenodd-${name.replace(/ /g, '-')}.png`);
      assert.deepEqual(
        server.requests.filter((r) => r.headers.authorization),
        [],
        'no token went out',
      );
      assert.deepEqual(lib.apiRequests(server, 'GET', '/me'), [], 'signed out: no account asked');
      assert.equal(child.exitCode, null, 'the program runs on');
    });
  }
});

test('a read-only data folder: the sign-out is not shown as done, and the token goes out no more', async (t) => {
  const server = await startStandIn(t);
  const desktop = await startDesktop('rodata');
  t.after(() => desktop.close());
  const { token } = await desk.control('POST', 'token', {});
  const dir = lib.dataDir(desktop);
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(lib.tokenFile(desktop), token, { mode: 0o600 });
  // A private mount namespace makes the folder read-only for this one process
  // (a file mode would not stop root).
  const unshare = process.getuid() === 0 ? ['-m'] : ['-r', '-m'];
  const readOnly = 'mount --bind "$1" "$1" && mount -o remount,bind,ro "$1" && exec "$0"';
  const child = desktop.launchWith('unshare', [...unshare, 'sh', '-c', readOnly, BIN, dir], {
    GSETTINGS_BACKEND: 'memory',
  });
  const win = await waitFor('the main window', () => lib.mainWindow(desktop), {
    timeout: lib.SLOW,
  });
  await lib.waitRequest(server, 'GET', '/chat');
  await lib.screens.main(desktop, win);

  await lib.click(desktop, win, ...ACCOUNT_BUTTON);
  await lib.screens.sheet(desktop, win);
  await lib.click(desktop, win, ...SIGN_OUT);
  const logout = await lib.waitRequest(server, 'POST', '/auth/logout');
  assert.equal(logout.headers.authorization, `Bearer ${token}`);
  // The chat's next look for news goes without the old token.
  const after = server.requests.indexOf(logout) + 1;
  const next = await waitFor('a request after the sign-out', () => server.requests[after], {
    timeout: lib.SLOW,
  });
  assert.equal(next.headers.authorization, undefined, `${next.method} ${next.path}`);
  // The sheet closed as the button was pressed; the sign-in screen does not come.
  await lib.screens.main(desktop, win);
  await desktop.screenshot('faults-rodata-1-not-signed-out.png');
  assert.equal(lib.readToken(desktop), token, 'the file is as it was');
  assert.ok(server.requests.slice(after).every((r) => r.headers.authorization === undefined));
  assert.equal(child.exitCode, null, 'the program runs on');
});

test('second launches with garbage arguments hand over and end with 0; the instance reacts and runs on', async (t) => {
  const desktop = desk.extend(await startDesktop('args'));
  t.after(() => desktop.close());
  const first = desktop.launch(['--hidden']);
  await f.waitInstance(desktop);
  const noise = f.scrambledBytes(4000);
  const cases = [
    // [name, arguments (bytes), whether the main window comes up]
    ['bytes that are no text', [noise.subarray(0, 64)], true],
    ['one argument of 120,000 bytes', [Buffer.alloc(120000, 'x')], true],
    [
      '3,000 arguments',
      Array.from({ length: 3000 }, (_, i) => noise.subarray(i, i + 1 + (i % 5))),
      true,
    ],
    [
      'empty, blank and look-alike flags',
      ['', ' ', '\n', '-quick', '--QUICK', '--quick=1', '--hidden'],
      true,
    ],
    ['a login link with its scheme in capitals', ['TOLVERA-LOGIN://auth?code=abc'], true],
    [
      'a login link after garbage',
      [noise.subarray(100, 140), 'tolvera-login://auth?code=abc'],
      false,
    ],
    [
      'a login link prefix before garbage',
      [Buffer.concat([Buffer.from('tolvera-login://'), noise])],
      false,
    ],
  ];
  for (const [name, args, shows] of cases) {
    await t.test(name, async () => {
      assert.equal(await lib.mainWindow(desktop), null, 'the main window is hidden before');
      const later = f.launchBytes(desktop, args);
      assert.equal(await later.exited, 0);
      assert.equal(later.output, '');
      if (shows) {
        const win = await waitFor('the main window', () => lib.mainWindow(desktop), {
          timeout: lib.SLOW,
        });
        await desktop.askToClose(win.id);
        await waitFor('the main window to hide', async () => !(await lib.mainWindow(desktop)));
      } else {
        // A later "--quick" is handled after it: once the quick entry shows, this launch has had its effect.
        assert.equal(await desktop.launch(['--quick']).exited, 0);
        await waitFor('the quick entry', () => f.quickWindow(desktop));
        assert.equal(
          await lib.mainWindow(desktop),
          null,
          'no main window for an argument with the link prefix',
        );
        assert.equal(await desktop.launch(['--quick']).exited, 0);
        await waitFor('the quick entry to hide', async () => !(await f.quickWindow(desktop)));
      }
      assert.equal(first.exitCode, null, 'the instance runs on');
    });
  }
  const last = desktop.launch([]);
  assert.equal(await last.exited, 0);
  await waitFor('the main window', () => lib.mainWindow(desktop));
  await desktop.screenshot('faults-args-1-main.png');
  assert.equal(first.exitCode, null);
  assert.equal(first.output, '', 'the instance wrote nothing');
});

test('malformed login links while a browser sign-in waits complete nothing; the good one still does', async (t) => {
  const server = await startStandIn(t, { loginPage: 'auto' });
  const desktop = await startDesktop('links');
  t.after(() => desktop.close());
  const browser = lib.installFakeBrowser(desktop, BIN);
  browser.hold(true);
  const { child, win } = await lib.startProgram(desktop);
  await lib.screens.emailStage(desktop, win);
  // "Continue with Apple", two steps before the e-mail field that has the focus.
  await lib.key(desktop, win, 'shift+Tab', 'shift+Tab', 'Return');
  const [, held] = await browser.call(0, 'link');
  const link = held.slice('link '.length);
  const [, code] = /[?&]code=([A-Za-z0-9_-]+)$/.exec(link);
  await lib.screens.notEmailStage(desktop, win);

  const malformed = [
    'tolvera-login://auth?code=a%20b',
    'tolvera-login://auth?code=',
    `tolvera-login://auth?code=${'a'.repeat(201)}`,
    'tolvera-login://auth?code=abc.def',
    `tolvera-login://auth?code=${code}#more`,
    `tolvera-login://auth?code=x%2F&code=${code}`,
    'tolvera-login://auth',
    `tolvera-login://auth?state=1&codes=${code}`,
  ];
  for (const bad of malformed) {
    const later = desktop.launch([bad]);
    assert.equal(await later.exited, 0, bad);
  }
  // The toolkit's own options are arguments like any other: the instance is handed the
  // launch's arguments as the process received them, so the good link beside them is
  // not a launch of one login link.
  for (const args of [
    ['--class=Tolvera', link],
    ['--name', 'tolvera', link],
    [link, '--class', 'Tolvera'],
  ]) {
    const later = desktop.launch(args);
    assert.equal(await later.exited, 0, args.join(' '));
  }
  await lib.screens.notEmailStage(desktop, win);
  await desktop.screenshot('faults-links-1-still-waiting.png');
  assert.deepEqual(
    lib.apiRequests(server, 'POST', '/auth/handoff'),
    [],
    'no hand-off for a malformed link',
  );
  assert.equal(lib.readToken(desktop), null);

  // The sign-in still waits: the good link completes it.
  const from = server.requests.length;
  assert.equal(await desktop.launch([link]).exited, 0);
  const handoff = await lib.waitRequest(server, 'POST', '/auth/handoff', { from });
  assert.equal(handoff.json.code, code);
  await lib.screens.main(desktop, win);
  await desktop.screenshot('faults-links-2-signed-in.png');
  assert.equal(lib.apiRequests(server, 'POST', '/auth/handoff').length, 1);
  assert.ok(lib.readToken(desktop));
  assert.equal(child.exitCode, null);
});
