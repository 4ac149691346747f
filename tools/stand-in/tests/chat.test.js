// The stand-in's chat and day: page tests poll these answers, so a wrong
// status map or a missing assistant message would mislead them.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { startStandIn, request, waitFor } = require('../../../tests/pages/harness');
const { PLATE_JPEG } = require('../fixtures');

async function signedIn(t, options) {
  const server = await startStandIn(t, options);
  const token = (await request(server, 'POST', '/__control/token', { json: {} })).json.token;
  const api = (method, p, extra = {}) =>
    request(server, method, '/api/v1' + p, { token, ...extra });
  return { server, token, api };
}

function form(parts) {
  const f = new FormData();
  for (const [name, value, filename] of parts)
    filename ? f.append(name, value, filename) : f.append(name, value);
  return f;
}

test('a message is pending until the assistant answers after the delay, then the day holds the meal', async (t) => {
  const { api } = await signedIn(t, { replyDelayMs: 300 });
  const day0 = (await api('GET', '/day')).json;
  const chat0 = (await api('GET', '/chat')).json.messages;
  const last = chat0[chat0.length - 1].id;

  const sent = await api('POST', '/chat', { body: form([['body', '  2 ouă și o pâine ']]) });
  assert.equal(sent.status, 201);
  const id = sent.json.message.id;
  assert.deepEqual(
    [sent.json.message.role, sent.json.message.status, sent.json.message.body],
    ['user', 'pending', '2 ouă și o pâine'],
  );
  assert.ok(id > last);

  const early = (await api('GET', `/chat/since/${id}?watch=${id}`)).json;
  assert.deepEqual(early, { heard: [], messages: [], status: { [id]: 'pending' } });

  const answered = await waitFor(
    async () => {
      const r = (await api('GET', `/chat/since/${id}?watch=${id}`)).json;
      return r.messages.length ? r : null;
    },
    { message: 'the assistant answer' },
  );
  assert.equal(answered.status[id], 'done');
  assert.deepEqual(
    answered.heard.map((m) => [m.id, m.status]),
    [[id, 'done']],
  );
  assert.equal(answered.messages[0].role, 'assistant');
  assert.match(answered.messages[0].body, /\*[^*]+\*/);

  const day1 = (await api('GET', '/day')).json;
  const meal = day1.entries[day1.entries.length - 1];
  assert.equal(day1.entries.length, day0.entries.length + 1);
  assert.equal(meal.name, '2 ouă și o pâine');
  assert.match(meal.time, /^\d\d:\d\d$/);
  assert.equal(day1.kcal, day0.kcal + meal.kcal);
  assert.ok(day1.macros.protein > day0.macros.protein);

  // From the old last id, the user's message and the answer come in order.
  const both = (await api('GET', `/chat/since/${last}?watch=`)).json;
  assert.deepEqual(
    both.messages.map((m) => m.role),
    ['user', 'assistant'],
  );
  assert.deepEqual(both.status, {});
});

test('a failed message turns "failed"; a retry makes it pending and answered', async (t) => {
  const { server, api } = await signedIn(t, { replyDelayMs: 50, chatOutcome: 'fail' });
  const id = (await api('POST', '/chat', { body: form([['body', 'pizza']]) })).json.message.id;
  await waitFor(
    async () => (await api('GET', `/chat/since/${id}?watch=${id}`)).json.status[id] === 'failed',
    { message: 'failed status' },
  );
  const failed = (await api('GET', `/chat/since/${id}?watch=${id}`)).json;
  assert.deepEqual([failed.messages, failed.heard[0].status], [[], 'failed']);

  await request(server, 'POST', '/__control/state', {
    json: { options: { chatOutcome: 'answer' } },
  });
  const retried = await api('POST', `/chat/${id}/retry`);
  assert.deepEqual([retried.status, retried.json.message.status], [200, 'pending']);
  await waitFor(
    async () => (await api('GET', `/chat/since/${id}?watch=${id}`)).json.messages.length === 1,
    { message: 'answer after retry' },
  );
  assert.equal((await api('POST', '/chat/999999/retry')).status, 404);
});

test('a silent assistant leaves messages pending until the control API settles them', async (t) => {
  const { server, api } = await signedIn(t, { replyDelayMs: 0, chatOutcome: 'silent' });
  const send = async (text) =>
    (await api('POST', '/chat', { body: form([['body', text]]) })).json.message.id;
  const a = await send('salată');
  const statusOf = async (id) =>
    (await api('GET', `/chat/since/${id}?watch=${id}`)).json.status[id];
  // The answer timer has run (delay 0) without settling anything.
  await waitFor(() => server.ctx.timers.size === 0, { message: 'the answer timer' });
  assert.equal(await statusOf(a), 'pending');
  assert.deepEqual(
    (await request(server, 'POST', '/__control/answer', { json: { outcome: 'fail' } })).json
      .answered,
    [a],
  );
  assert.equal(await statusOf(a), 'failed');
  const b = await send('pâine');
  assert.deepEqual(
    (await request(server, 'POST', '/__control/answer', { json: {} })).json.answered,
    [b],
  );
  const since = (await api('GET', `/chat/since/${b}?watch=${a},${b}`)).json;
  assert.deepEqual(since.status, { [a]: 'failed', [b]: 'done' });
  assert.equal(since.messages[0].role, 'assistant');
});

test('photos are stored and served back as the same JPEG bytes, to their own account only', async (t) => {
  const { server, token, api } = await signedIn(t, { replyDelayMs: 60000 });
  const sent = await api('POST', '/chat', {
    body: form([['photo', new Blob([PLATE_JPEG], { type: 'image/jpeg' }), 'photo.jpg']]),
  });
  assert.equal(sent.status, 201);
  assert.deepEqual([sent.json.message.photo, sent.json.message.body], [true, '']);
  const res = await fetch(`${server.url}/api/v1/chat/photo/${sent.json.message.id}`, {
    headers: { Authorization: `Bearer ${token}` },
  });
  assert.equal(res.headers.get('content-type'), 'image/jpeg');
  assert.ok(Buffer.from(await res.arrayBuffer()).equals(PLATE_JPEG));

  const record = server.requests.find((r) => r.method === 'POST' && r.path === '/api/v1/chat');
  assert.deepEqual(
    record.parts.map((p) => [p.name, p.filename, p.contentType, p.size]),
    [['photo', 'photo.jpg', 'image/jpeg', PLATE_JPEG.length]],
  );

  const demo = (
    await request(server, 'POST', '/__control/token', { json: { email: 'demo@tolvera.ro' } })
  ).json.token;
  const other = await request(server, 'GET', `/api/v1/chat/photo/${sent.json.message.id}`, {
    token: demo,
  });
  assert.equal(other.status, 404);
  assert.equal((await api('GET', '/chat/photo/101')).status, 404); // a message without a picture
});

test('a form without text or picture, or not a form at all, is refused with a message', async (t) => {
  const { api } = await signedIn(t);
  const cases = [
    [
      'empty form',
      { headers: { 'Content-Type': 'multipart/form-data; boundary=abc' }, body: '' },
      422,
    ],
    ['blank text', { body: form([['body', '   ']]) }, 422],
    ['JSON body', { json: { body: 'pâine' } }, 400],
    [
      'broken framing',
      { headers: { 'Content-Type': 'multipart/form-data; boundary=abc' }, body: '--abc\r\nno-end' },
      400,
    ],
  ];
  for (const [name, extra, status] of cases) {
    const r = await api('POST', '/chat', extra);
    assert.equal(r.status, status, name);
    assert.ok(r.json.message, name);
  }
});

test('the day follows control changes: no target, new entries, direct figures', async (t) => {
  const { server, api } = await signedIn(t, { empty: true });
  const empty = (await api('GET', '/day')).json;
  assert.deepEqual([empty.kcal, empty.entries, empty.target_kcal], [0, [], 2000]);
  assert.deepEqual(Object.keys(empty.macros).sort(), ['carbs', 'fat', 'fiber', 'protein']);
  assert.deepEqual((await api('GET', '/chat')).json.messages, []);
  await request(server, 'POST', '/__control/state', {
    json: {
      accounts: [
        {
          day: {
            target_kcal: null,
            entries: [{ name: 'Măr', time: '09:00', by: 'Mihai', kcal: 95, carbs: 25 }],
          },
        },
      ],
    },
  });
  const day = (await api('GET', '/day')).json;
  assert.deepEqual(
    [day.kcal, day.target_kcal, day.macros.carbs, day.entries],
    [95, null, 25, [{ by: 'Mihai', kcal: 95, name: 'Măr', time: '09:00' }]],
  );
  await request(server, 'POST', '/__control/state', {
    json: { accounts: [{ day: { kcal: 2345 } }] },
  });
  assert.equal((await api('GET', '/day')).json.kcal, 2345);
});
