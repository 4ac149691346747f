// The development path "/__dev/<command>": the pages in a plain browser see
// the same answers the native commands give, so it must not hide faults.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const {
  startStandIn,
  request,
  openPage,
  waitFor,
  screenshot,
  apiRequests,
  devCalls,
} = require('../../../tests/pages/harness');
const { PLATE_JPEG } = require('../fixtures');

// A GET with the path exactly as written (fetch would normalise it).
function rawGet(server, rawPath) {
  return new Promise((resolve, reject) => {
    http
      .get({ host: '127.0.0.1', port: server.port, path: rawPath }, (res) => {
        let body = '';
        res.on('data', (c) => (body += c));
        res.on('end', () =>
          resolve({ status: res.statusCode, type: res.headers['content-type'], body }),
        );
      })
      .on('error', reject);
  });
}

const dev = (server, command, args) => request(server, 'POST', `/__dev/${command}`, { json: args });

test('api answers the envelope with the kept token and language on the request', async (t) => {
  const server = await startStandIn(t);
  assert.deepEqual((await dev(server, 'has_token', {})).json, false);
  const out = await dev(server, 'api', { method: 'GET', path: '/me' });
  assert.equal(out.json.status, 401);
  assert.equal(typeof out.json.data.message, 'string');

  const token = (await request(server, 'POST', '/__control/token', { json: {} })).json.token;
  await dev(server, 'set_token', { token: ` ${token}\n` });
  await dev(server, 'set_lang', { lang: 'en' });
  await dev(server, 'set_lang', { lang: 'EN' });
  assert.equal((await dev(server, 'has_token', {})).json, true);
  const me = (await dev(server, 'api', { method: 'GET', path: '/me', body: null })).json;
  assert.deepEqual([me.status, me.data.me.email], [200, 'ana.pop@example.com']);
  const sent = apiRequests(server, 'GET', '/me').pop();
  assert.equal(sent.headers.authorization, `Bearer ${token}`);
  assert.equal(sent.headers['accept-language'], 'en');
  assert.equal(sent.headers['content-type'], undefined);

  // A JSON body goes with its keys sorted; none goes without Content-Type.
  await dev(server, 'api', {
    method: 'POST',
    path: '/auth/email',
    body: { locale: 'ro', email: 'x@y.ro' },
  });
  const posted = apiRequests(server, 'POST', '/auth/email').pop();
  assert.equal(posted.body.toString(), '{"email":"x@y.ro","locale":"ro"}');
  assert.equal(posted.headers['content-type'], 'application/json');

  await dev(server, 'set_token', {});
  assert.equal((await dev(server, 'has_token', {})).json, false);
  assert.equal((await dev(server, 'api', { method: 'GET', path: '/me' })).json.status, 401);
});

test('requests that cannot be made answer status 0 and send nothing', async (t) => {
  const server = await startStandIn(t, { devSignedIn: true });
  const cases = [
    ['api', { method: 'GET', path: 'me' }, { data: null, status: 0 }],
    ['api', { method: 'GET', path: '' }, { data: null, status: 0 }],
    ['api', { method: '', path: '/me' }, { data: null, status: 0 }],
    ['api', { method: 'G T', path: '/me' }, { data: null, status: 0 }],
    ['chat_send', { body: 'x', photo: 'data:image/jpeg;base64,QUJD' }, { data: null, status: 0 }],
    ['chat_send', { body: 'x', photo: 'QUJ' }, { data: null, status: 0 }],
    ['chat_send', { body: 'x', photo: 'QU\nJD' }, { data: null, status: 0 }],
    ['chat_send', { body: 'x', photo: 'QUJ=' }, { data: null, status: 0 }], // non-canonical ending
    ['web_sign_in', { via: 'Apple' }, { data: null, status: 0 }],
    ['photo', { id: 999 }, null],
  ];
  for (const [command, args, answer] of cases) {
    assert.deepEqual(
      (await dev(server, command, args)).json,
      answer,
      `${command} ${JSON.stringify(args)}`,
    );
  }
  assert.deepEqual(
    apiRequests(server).map((r) => r.apiPath),
    ['/chat/photo/999'],
  );
});

test('arguments that cannot be decoded and unknown commands answer no JSON, so the page call rejects', async (t) => {
  const server = await startStandIn(t);
  const cases = [
    ['api', { method: 'GET' }],
    ['api', { method: 1, path: '/me' }],
    ['photo', { id: -1 }],
    ['photo', { id: 1.5 }],
    ['photo', { id: '5' }],
    ['chat_send', { photo: null }],
    ['chat_send', { body: null }],
    ['set_pref', { name: 'hotkey', on: null }],
    ['quick_size', { height: '200' }],
    ['tray_update', { rgba: [256], size: 1, tooltip: '', labels: [] }],
    ['Api', {}],
    ['api ', {}],
  ];
  for (const [command, args] of cases) {
    const r = await dev(server, command, args);
    assert.ok(r.status >= 400, `${command} ${JSON.stringify(args)}`);
    assert.equal(r.json, undefined, `${command} ${JSON.stringify(args)}: ${r.text}`);
  }
});

test('chat_send posts a multipart form and photo answers the data address of the stored bytes', async (t) => {
  const server = await startStandIn(t, { devSignedIn: true, replyDelayMs: 60000 });
  const b64 = PLATE_JPEG.toString('base64');
  const r = (await dev(server, 'chat_send', { body: 'Cina', photo: b64 })).json;
  assert.equal(r.status, 201);
  const parts = apiRequests(server, 'POST', '/chat').pop().parts;
  assert.deepEqual(
    parts.map((p) => [p.name, p.filename, p.contentType]),
    [
      ['body', null, null],
      ['photo', 'photo.jpg', 'image/jpeg'],
    ],
  );
  assert.equal(
    (await dev(server, 'photo', { id: r.data.message.id })).json,
    'data:image/jpeg;base64,' + b64,
  );
  // An empty text sends no text part at all.
  assert.equal((await dev(server, 'chat_send', { body: '' })).json.status, 422);
  assert.equal(apiRequests(server, 'POST', '/chat').pop().body.length, 0);
});

test('web_sign_in: auto completes through the sign-in page and hand-off; wait ends on cancel, replacement or completion', async (t) => {
  const server = await startStandIn(t);
  const auto = (await dev(server, 'web_sign_in', { via: 'google' })).json;
  assert.equal(auto.status, 200);
  assert.ok(auto.data.token);
  const visit = server.requests.find((r) => r.path.startsWith('/login/app/google?'));
  assert.match(visit.path, /^\/login\/app\/google\?proof=[A-Za-z0-9_-]{43}&locale=ro$/);
  assert.equal(
    apiRequests(server, 'POST', '/auth/handoff').pop().json.device,
    server.options.deviceName,
  );

  await request(server, 'POST', '/__control/state', { json: { options: { webSignIn: 'wait' } } });
  const first = dev(server, 'web_sign_in', { via: 'apple' });
  await waitFor(() => server.state.dev.signIn, { message: 'a waiting sign-in' });
  const second = dev(server, 'web_sign_in', { via: 'apple' });
  assert.deepEqual((await first).json, { data: null, status: -1 });
  await waitFor(() => server.state.dev.signIn, { message: 'the second sign-in' });
  await dev(server, 'cancel_sign_in', {});
  assert.deepEqual((await second).json, { data: null, status: -1 });
  assert.equal(server.state.dev.signIn, null);

  const third = dev(server, 'web_sign_in', { via: 'apple' });
  await waitFor(() => server.state.dev.signIn, { message: 'the third sign-in' });
  assert.deepEqual((await request(server, 'POST', '/__control/sign-in', { json: {} })).json, {
    completed: true,
  });
  const done = (await third).json;
  assert.deepEqual([done.status, done.data.me.email], [200, 'ana.pop@example.com']);
  assert.deepEqual(server.state.dev.windows.pop(), { op: 'show_main', by: 'web_sign_in' });
});

test('preferences, tray and window commands keep what the native side would', async (t) => {
  const server = await startStandIn(t, { prefsLocked: ['autostart'] });
  assert.deepEqual((await dev(server, 'prefs', {})).json, { autostart: false, hotkey: true });
  assert.deepEqual((await dev(server, 'set_pref', { name: 'hotkey', on: false })).json, {
    autostart: false,
    hotkey: false,
  });
  assert.deepEqual((await dev(server, 'set_pref', { name: 'autostart', on: true })).json, {
    autostart: false,
    hotkey: false,
  });
  assert.deepEqual((await dev(server, 'set_pref', { name: 'other', on: true })).json, {
    autostart: false,
    hotkey: false,
  });

  const px = Array(2 * 2 * 4).fill(7);
  await dev(server, 'tray_update', { rgba: px, size: 2, tooltip: 'a', labels: ['1', '2', '3'] });
  await dev(server, 'tray_update', { rgba: px, size: 3, tooltip: 'b', labels: ['1', '2'] });
  const tray = server.state.dev.tray;
  assert.deepEqual(
    [tray.picture.size, tray.tooltip, tray.labels, tray.calls],
    [2, 'b', ['1', '2', '3'], 2],
  );

  await dev(server, 'open_url', { url: server.url + '/' });
  await dev(server, 'open_url', { url: server.url });
  await dev(server, 'quick_size', { height: 1000 });
  assert.deepEqual(
    server.state.dev.opened.map((o) => o.opened),
    [true, false],
  );
  assert.deepEqual(server.state.dev.windows, [{ op: 'quick_size', height: 1000, logical: 564 }]);
});

test('the ui folder is served with the build settings ahead of the page scripts, and nothing outside it', async (t) => {
  const { server, page, errors } = await openPage(t, 'quick.html', {
    standIn: { demoCode: '123123' },
    query: { theme: 'dark', keep: 1 },
  });
  const config = await page.evaluate(() => [
    window.TOLVERA_CONFIG,
    window.DEV_THEME,
    window.DEV_KEEP,
  ]);
  assert.deepEqual(config, [
    { demoCode: '123123', webOrigin: server.url, siteOrigin: server.url },
    'dark',
    true,
  ]);
  // The page reaches the development path from its own origin.
  assert.equal(
    await page.evaluate(() =>
      fetch('/__dev/has_token', { method: 'POST', body: '{}' }).then((r) => r.json()),
    ),
    false,
  );
  await waitFor(() => devCalls(server, 'has_token').length >= 1, { message: 'a has_token call' });
  await screenshot(page, 'standin-quick-dev');
  assert.deepEqual(errors, []);

  const html = (await request(server, 'GET', '/index.html')).text;
  assert.ok(
    html.indexOf('window.TOLVERA_CONFIG') < html.search(/<script[^>]+src=/),
    'settings come first',
  );
  const cases = [
    ['/app.css', 200, 'text/css'],
    ['/fonts/figtree-latin-wght-normal.woff2', 200, 'application/font-woff'],
    ['/no/such/file', 200, 'text/html'],
    ['/..%2F..%2Fpackage.json', 200, 'text/html'],
    ['/../../package.json', 200, 'text/html'],
    ['/%2e%2e/%2e%2e/tools/stand-in/server.js', 200, 'text/html'],
  ];
  for (const [p, status, type] of cases) {
    const r = await rawGet(server, p);
    assert.deepEqual([r.status, r.type], [status, type], p);
    assert.doesNotMatch(r.body, /devDependencies|require\(/, p);
  }
});

test('faults: a dropped connection is status 0, a set answer comes back as is, and `times` limits them', async (t) => {
  const server = await startStandIn(t, { devSignedIn: true });
  const fault = (json) => request(server, 'POST', '/__control/fault', { json });
  await fault({ path: '/day', drop: true, times: 1 });
  await fault({ method: 'POST', path: '/chat*', status: 503, json: { message: 'Mentenanță' } });
  assert.deepEqual((await dev(server, 'api', { method: 'GET', path: '/day' })).json, {
    data: null,
    status: 0,
  });
  assert.equal((await dev(server, 'api', { method: 'GET', path: '/day' })).json.status, 200);
  assert.deepEqual((await dev(server, 'chat_send', { body: 'pâine' })).json, {
    data: { message: 'Mentenanță' },
    status: 503,
  });
  assert.deepEqual(
    (await dev(server, 'api', { method: 'POST', path: '/chat/101/retry' })).json.status,
    503,
  );
  assert.equal((await dev(server, 'api', { method: 'GET', path: '/chat' })).json.status, 200);
  await request(server, 'DELETE', '/__control/faults');
  assert.equal((await dev(server, 'chat_send', { body: 'pâine' })).json.status, 201);
});
