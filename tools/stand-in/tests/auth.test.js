// The stand-in's sign-in paths: the later page and end-to-end tests rely on
// the hand-off proof check and the token check being right.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { startStandIn, request } = require('../../../tests/pages/harness');

const b64url = (buf) =>
  Buffer.from(buf).toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
const newSecret = () => b64url(crypto.randomBytes(32));
const proofOf = (secret) => b64url(crypto.createHash('sha256').update(secret, 'ascii').digest());

// Visits the sign-in page and gives the code its login link carries.
async function loginCode(server, proof, via = 'apple', locale = 'ro') {
  const r = await request(server, 'GET', `/login/app/${via}?proof=${proof}&locale=${locale}`);
  const link =
    r.status === 302 ? r.headers.get('location') : (/href="([^"]+)"/.exec(r.text) || [])[1];
  assert.match(link, /^tolvera-login:\/\/[^?]*\?code=[A-Za-z0-9_-]{1,200}$/);
  return new URL(link).searchParams.get('code');
}

const handoff = (server, json) => request(server, 'POST', '/api/v1/auth/handoff', { json });

test('the sign-in page in both modes leads to a code that the right secret exchanges for a working token', async (t) => {
  for (const loginPage of ['button', 'auto']) {
    const server = await startStandIn(t, { loginPage });
    const secret = newSecret();
    const code = await loginCode(server, proofOf(secret), 'google', 'en');
    const r = await handoff(server, { code, device: 'laptop', secret });
    assert.equal(r.status, 200, loginPage);
    assert.equal(r.json.me.email, 'ana.pop@example.com');
    const me = await request(server, 'GET', '/api/v1/me', { token: r.json.token });
    assert.equal(me.status, 200);
    assert.equal(me.json.me.first_name, 'Ana');
    assert.deepEqual(server.state.tokens.get(r.json.token).device, 'laptop');
  }
});

test('the hand-off refuses every secret but the one whose SHA-256 text is the proof', async (t) => {
  const server = await startStandIn(t);
  const secret = newSecret();
  const rawDigestProof = b64url(
    crypto.createHash('sha256').update(Buffer.from(secret, 'base64url')).digest(),
  );
  const cases = [
    ['another secret', () => newSecret()],
    ['the proof itself', (s, p) => p],
    ['the secret with one letter changed', (s) => (s[0] === 'A' ? 'B' : 'A') + s.slice(1)],
    ['the secret padded', (s) => s + '='],
  ];
  for (const [name, wrong] of cases) {
    const s = newSecret();
    const code = await loginCode(server, proofOf(s));
    const r = await handoff(server, { code, device: 'pc', secret: wrong(s, proofOf(s)) });
    assert.equal(r.status, 400, name);
    assert.equal(typeof r.json.message, 'string', name);
    assert.equal(r.json.token, undefined, name);
  }
  // A proof made from the raw bytes, not the text, must not match either.
  const code = await loginCode(server, rawDigestProof);
  assert.equal((await handoff(server, { code, device: 'pc', secret })).status, 400);
});

test('a hand-off code is good for one attempt only', async (t) => {
  const server = await startStandIn(t);
  const secret = newSecret();
  const code = await loginCode(server, proofOf(secret));
  assert.equal((await handoff(server, { code, device: 'pc', secret })).status, 200);
  assert.equal((await handoff(server, { code, device: 'pc', secret })).status, 400);

  // A wrong first attempt uses the code up as well.
  const secret2 = newSecret();
  const code2 = await loginCode(server, proofOf(secret2));
  assert.equal(
    (await handoff(server, { code: code2, device: 'pc', secret: newSecret() })).status,
    400,
  );
  assert.equal((await handoff(server, { code: code2, device: 'pc', secret: secret2 })).status, 400);

  const cases = [{ code: 'nope', device: 'pc', secret }, { code: code2, secret }, {}, null];
  for (const body of cases)
    assert.equal((await handoff(server, body)).status, 400, JSON.stringify(body));
});

test('the sign-in page refuses unknown providers and malformed proofs', async (t) => {
  const server = await startStandIn(t);
  const good = proofOf(newSecret());
  const cases = [
    [`/login/app/Apple?proof=${good}&locale=ro`, 404],
    [`/login/app/github?proof=${good}&locale=ro`, 404],
    ['/login/app/apple?locale=ro', 400],
    [`/login/app/apple?proof=${good.slice(1)}&locale=ro`, 400],
    [`/login/app/apple?proof=${good.slice(1)}+&locale=ro`, 400],
    [`/login/app/google?proof=${good}&locale=en`, 200],
  ];
  for (const [p, status] of cases)
    assert.equal((await request(server, 'GET', p)).status, status, p);
  const en = await request(server, 'GET', `/login/app/google?proof=${good}&locale=en`);
  assert.match(en.text, /<html lang="en">[\s\S]*Continue as ana\.pop@example\.com/);
});

test('every signed-in path answers 401 with a message unless the bearer token is live', async (t) => {
  const server = await startStandIn(t);
  const token = (await request(server, 'POST', '/__control/token', { json: {} })).json.token;
  const paths = [
    ['GET', '/me'],
    ['GET', '/day'],
    ['GET', '/chat'],
    ['GET', '/chat/since/0?watch='],
    ['POST', '/chat/101/retry'],
    ['GET', '/chat/photo/103'],
    ['POST', '/account/delete/code'],
    ['POST', '/account/delete'],
    ['POST', '/auth/logout'],
  ];
  const headers = [
    ['no header', {}],
    ['unknown token', { Authorization: 'Bearer x' + token }],
    ['lower-case scheme', { Authorization: 'bearer ' + token }],
    ['token without scheme', { Authorization: token }],
    ['blank token', { Authorization: 'Bearer ' }],
  ];
  for (const [method, p] of paths) {
    for (const [name, h] of headers) {
      const r = await request(server, method, '/api/v1' + p, { headers: h });
      assert.equal(r.status, 401, `${method} ${p} with ${name}`);
      assert.ok(r.json.message, `${method} ${p} with ${name}`);
    }
  }
  assert.equal((await request(server, 'GET', '/api/v1/chat/photo/103', { token })).status, 200);
  assert.equal((await request(server, 'GET', '/api/v1/me', { token })).status, 200);
  // Sign-out kills the token; an English request gets an English message.
  assert.equal((await request(server, 'POST', '/api/v1/auth/logout', { token })).status, 200);
  const after = await request(server, 'GET', '/api/v1/me', {
    token,
    headers: { 'Accept-Language': 'en' },
  });
  assert.equal(after.status, 401);
  assert.match(after.json.message, /session/i);
});

test('e-mail code sign-in: the code is mailed, used once, and wrong codes are refused', async (t) => {
  const server = await startStandIn(t);
  const email = 'Nou@Example.com ';
  const sent = await request(server, 'POST', '/api/v1/auth/email', {
    json: { email, locale: 'en' },
  });
  assert.deepEqual([sent.status, sent.json.demo], [200, false]);
  const { code } = (await request(server, 'GET', '/__control/code?email=nou@example.com')).json;
  assert.match(code, /^\d{6}$/);
  const wrong = String((Number(code) + 1) % 1000000).padStart(6, '0');
  const bad = await request(server, 'POST', '/api/v1/auth/code', {
    json: { email: 'nou@example.com', code: wrong, device: 'pc' },
  });
  assert.equal(bad.status, 422);
  assert.ok(bad.json.message);
  const ok = await request(server, 'POST', '/api/v1/auth/code', {
    json: { email: 'nou@example.com', code, device: 'pc' },
  });
  assert.equal(ok.status, 200);
  assert.deepEqual(
    [ok.json.me.email, ok.json.me.locale, ok.json.me.first_name],
    ['nou@example.com', 'en', ''],
  );
  const again = await request(server, 'POST', '/api/v1/auth/code', {
    json: { email: 'nou@example.com', code, device: 'pc' },
  });
  assert.equal(again.status, 422);
  const badAddress = await request(server, 'POST', '/api/v1/auth/email', {
    json: { email: 'not-an-address', locale: 'ro' },
  });
  assert.equal(badAddress.status, 422);
  assert.ok(badAddress.json.message);
});

test('the demo account is flagged, gets no mail and signs in with the configured demo code', async (t) => {
  for (const [opts, code] of [
    [{}, '482915'],
    [{ demoCode: '111222' }, '111222'],
  ]) {
    const server = await startStandIn(t, opts);
    const r = await request(server, 'POST', '/api/v1/auth/email', {
      json: { email: 'demo@tolvera.ro', locale: 'ro' },
    });
    assert.deepEqual(r.json, { demo: true });
    assert.equal(server.state.outbox.length, 0);
    const other = code === '482915' ? '111222' : '482915';
    const no = await request(server, 'POST', '/api/v1/auth/code', {
      json: { email: 'demo@tolvera.ro', code: other, device: 'pc' },
    });
    assert.equal(no.status, 422);
    const yes = await request(server, 'POST', '/api/v1/auth/code', {
      json: { email: 'demo@tolvera.ro', code, device: 'pc' },
    });
    assert.equal(yes.status, 200);
    assert.equal(yes.json.me.demo, true);
  }
});

test('a fixed code option makes every mailed code known; unfinished accounts say so', async (t) => {
  const server = await startStandIn(t, { fixedCode: '123456', unfinished: true });
  await request(server, 'POST', '/api/v1/auth/email', {
    json: { email: 'ana.pop@example.com', locale: 'ro' },
  });
  const r = await request(server, 'POST', '/api/v1/auth/code', {
    json: { email: 'ana.pop@example.com', code: '123456', device: 'pc' },
  });
  assert.equal(r.status, 200);
  assert.equal(r.json.me.ready, false);
});

test('account deletion needs the mailed code and ends every token of the account', async (t) => {
  const server = await startStandIn(t);
  const token = (await request(server, 'POST', '/__control/token', { json: {} })).json.token;
  const early = await request(server, 'POST', '/api/v1/account/delete', {
    token,
    json: { code: '000000' },
  });
  assert.equal(early.status, 422);
  assert.equal(
    (await request(server, 'POST', '/api/v1/account/delete/code', { token })).status,
    200,
  );
  const { code } = (await request(server, 'GET', '/__control/code?kind=delete')).json;
  assert.match(code, /^\d{6}$/);
  const cases = [{}, { code: Number(code) }, { code: code + '0' }];
  for (const json of cases) {
    assert.equal(
      (await request(server, 'POST', '/api/v1/account/delete', { token, json })).status,
      422,
      JSON.stringify(json),
    );
  }
  assert.equal(
    (await request(server, 'POST', '/api/v1/account/delete', { token, json: { code } })).status,
    200,
  );
  assert.equal((await request(server, 'GET', '/api/v1/me', { token })).status, 401);
  assert.equal(server.state.accounts.has('ana.pop@example.com'), false);
});
