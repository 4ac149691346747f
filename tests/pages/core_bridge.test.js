const test = require('node:test');
const assert = require('node:assert/strict');
const { loadCore, serveUi, pageRoute, launch } = require('./core_harness');

// core.js over the program's bridge scripts, with a native side that records
// each command and its arguments and answers with `answer`.
function bridged(answer = () => null) {
  const calls = [];
  const core = loadCore({
    answer: (name, args) => {
      calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
      return answer(name, args);
    },
  });
  return { calls, core };
}

test('each Bridge operation sends its command with its named arguments', async () => {
  const { calls, core } = bridged(() => 'ok');
  const cases = [
    [
      'Bridge.api("POST", "/auth/email", {email: "a@b.ro"})',
      'api',
      { method: 'POST', path: '/auth/email', body: { email: 'a@b.ro' } },
    ],
    ['Bridge.api("GET", "/day")', 'api', { method: 'GET', path: '/day', body: null }],
    ['Bridge.api("GET", "/day", null)', 'api', { method: 'GET', path: '/day', body: null }],
    ['Bridge.chatSend("supă")', 'chat_send', { body: 'supă', photo: null }],
    ['Bridge.chatSend("", "QUJD")', 'chat_send', { body: '', photo: 'QUJD' }],
    ['Bridge.photo(42)', 'photo', { id: 42 }],
    ['Bridge.setToken("t0k")', 'set_token', { token: 't0k' }],
    ['Bridge.setToken()', 'set_token', { token: null }],
    ['Bridge.hasToken()', 'has_token', {}],
    ['Bridge.setLang("en")', 'set_lang', { lang: 'en' }],
    ['Bridge.open("https://tolvera.ro/")', 'open_url', { url: 'https://tolvera.ro/' }],
    ['Bridge.device()', 'device_name', {}],
    ['Bridge.prefs()', 'prefs', {}],
    ['Bridge.setPref("hotkey", false)', 'set_pref', { name: 'hotkey', on: false }],
    ['Bridge.webSignIn("google")', 'web_sign_in', { via: 'google' }],
    ['Bridge.cancelSignIn()', 'cancel_sign_in', {}],
    [
      'Bridge.tray([1, 2, 3, 4], 1, "Tolvera", ["a", "b", "c"])',
      'tray_update',
      { rgba: [1, 2, 3, 4], size: 1, tooltip: 'Tolvera', labels: ['a', 'b', 'c'] },
    ],
    ['Bridge.showMain()', 'show_main', {}],
    ['Bridge.quickHide()', 'quick_hide', {}],
    ['Bridge.quickSize(212)', 'quick_size', { height: 212 }],
  ];
  for (const [expr, name, args] of cases) {
    calls.length = 0;
    assert.equal(await core.run(expr), 'ok', expr);
    assert.deepEqual(calls, [{ name, args }], expr);
  }
});

test('the shell answer and its rejection reach the caller unchanged', async () => {
  const { core } = bridged((name) =>
    name === 'prefs'
      ? Promise.reject('command prefs failed: no data directory')
      : { data: { ok: 1 }, status: 201 },
  );
  assert.deepEqual(JSON.parse(JSON.stringify(await core.run('Bridge.chatSend("x")'))), {
    data: { ok: 1 },
    status: 201,
  });
  await assert.rejects(
    core.run('Bridge.prefs()'),
    (e) => e === 'command prefs failed: no data directory',
  );
});

test('events: emit sends null when the payload is left out, listeners get the payload alone', async () => {
  const { core } = bridged();
  await core.run('Bridge.emit("day")');
  await core.run('Bridge.emit("session", {a: 1})');
  assert.deepEqual(core.json('window.__fake.emitted'), [
    { name: 'day', payload: null },
    { name: 'session', payload: { a: 1 } },
  ]);
  await core.run('globalThis.got = []; Bridge.listen("quick-shown", (p) => got.push(p))');
  assert.equal(core.run('window.__fake.fire("quick-shown")'), 1);
  assert.equal(core.run('window.__fake.fire("quick-shown", "x")'), 1);
  assert.deepEqual(core.json('got'), [null, 'x']);
});

test('without the shell, events settle at once and do nothing', async () => {
  const core = loadCore();
  assert.equal(core.run('native'), null);
  assert.equal(await core.run('Bridge.emit("day")'), undefined);
  await core.run('globalThis.hits = 0; Bridge.listen("day", () => hits++)');
  assert.equal(core.run('hits'), 0);
});

test('without the shell, commands are posted to /__dev/ and any JSON answer settles', async (t) => {
  const server = await serveUi({
    '/t.html': pageRoute(),
    '/__dev/has_token': (req, res) => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end('true');
    },
    '/__dev/api': (req, res) => {
      res.writeHead(500, { 'Content-Type': 'application/json' });
      res.end('{"data":null,"status":0}');
    },
    '/__dev/device_name': (req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end('<h1>not json</h1>');
    },
    '/__dev/prefs': (req) => req.socket.destroy(),
  });
  const browser = await launch();
  t.after(async () => {
    await browser.close();
    await server.close();
  });
  const page = await browser.newPage();
  await page.goto(server.base + '/t.html');

  assert.equal(await page.evaluate(() => Bridge.hasToken()), true);
  const posted = server.requests.find((r) => r.path === '/__dev/has_token');
  assert.equal(posted.method, 'POST');
  assert.equal(posted.headers['content-type'], 'application/json');
  assert.equal(posted.body, '{}');

  assert.deepEqual(await page.evaluate(() => Bridge.api('GET', '/day')), { data: null, status: 0 });
  assert.deepEqual(JSON.parse(server.requests.find((r) => r.path === '/__dev/api').body), {
    method: 'GET',
    path: '/day',
    body: null,
  });

  const outcome = (expr) =>
    page.evaluate(
      (e) =>
        eval(e).then(
          () => 'settled',
          () => 'rejected',
        ),
      expr,
    );
  assert.equal(await outcome('Bridge.device()'), 'rejected');
  assert.equal(await outcome('Bridge.prefs()'), 'rejected');
});
