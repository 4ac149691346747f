// Sending a line from the quick entry and waiting for the assistant's answer.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { request, apiRequests } = require('./harness');
const {
  openShellPage,
  emitted,
  argsOf,
  settled,
  quiet,
  hold,
  tick,
  waitFor,
} = require('./fake_shell');

const fault = (server, json) => request(server, 'POST', '/__control/fault', { json });
const since = (server) => apiRequests(server, 'GET', '/chat/since/');
const sinceCount = (server) => async () => since(server).length;
const look = (page) =>
  page.evaluate(() => ({
    stage,
    busy: document.getElementById('q').classList.contains('busy'),
    disabled: document.getElementById('text').disabled,
    field: document.getElementById('text').value,
    focused: document.activeElement && document.activeElement.id,
    h1: document.getElementById('h1').textContent,
    replyOn: document.getElementById('reply').classList.contains('on'),
    reply: document.getElementById('reply').textContent,
    replyHTML: document.getElementById('reply').innerHTML,
    height: document.getElementById('q').getBoundingClientRect().height,
  }));

// A quick entry on a paused clock, signed in, its first day drawn.
async function openQuick(t, standIn = {}) {
  const opened = await openShellPage(t, 'quick.html', {
    standIn: { devSignedIn: true, ...standIn },
    clock: true,
  });
  await waitFor(() => argsOf(opened.server, 'quick_size').length >= 2, {
    message: 'first day drawn',
  });
  return opened;
}

async function submitLine(page, text) {
  await page.fill('#text', text);
  await page.press('#text', 'Enter');
}

test('a line goes out, the answer comes back and the day is refreshed', async (t) => {
  const { server, page, errors } = await openQuick(t, { replyDelayMs: 0 });
  await submitLine(page, '  două ouă fierte  ');

  let s = await look(page);
  assert.deepEqual([s.stage, s.busy, s.disabled, s.h1], ['busy', true, true, 'Se notează…']);
  await settled(page, 'chat_send');
  assert.deepEqual(argsOf(server, 'chat_send'), [{ body: 'două ouă fierte', photo: null }]);
  assert.deepEqual(await emitted(page), ['day']);
  // Enter while busy does nothing.
  await page.evaluate(() =>
    document
      .getElementById('text')
      .dispatchEvent(
        new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }),
      ),
  );
  await quiet(page);
  assert.equal(argsOf(server, 'chat_send').length, 1);

  // The first question goes out 2 s after the send has been answered.
  const id = server.state.accounts
    .get('ana.pop@example.com')
    .messages.find((m) => m.body === 'două ouă fierte').id;
  await page.clock.runFor(1999);
  assert.equal(since(server).length, 0);
  const days = apiRequests(server, 'GET', '/day').length;
  await tick(page, 1, sinceCount(server), 1, 'first poll');
  assert.equal(since(server)[0].apiPath, `/chat/since/${id}?watch=${id}`);

  await waitFor(async () => (await look(page)).stage === 'done', { message: 'done stage' });
  await waitFor(async () => (await look(page)).focused === 'text', { message: 'focus back' });
  s = await look(page);
  assert.deepEqual(
    [s.busy, s.disabled, s.field, s.replyOn, s.h1],
    [false, false, '', true, 'Enter închide'],
  );
  assert.match(s.replyHTML, /^Am notat <b>două ouă fierte<\/b>/);
  assert.deepEqual(await emitted(page), ['day', 'day']);
  assert.equal(apiRequests(server, 'GET', '/day').length, days + 1);
  // The reply's lines are 21.75 px: the card's height has a fraction, and the window gets it rounded up.
  assert.notEqual(s.height, Math.round(s.height));
  assert.equal(argsOf(server, 'quick_size').at(-1).height, Math.ceil(s.height) + 72);
  await page.clock.runFor(10000);
  assert.equal(since(server).length, 1);

  // In the done stage a new line is sent at once.
  await submitLine(page, 'un măr');
  await settled(page, 'chat_send', 2);
  assert.equal(argsOf(server, 'chat_send')[1].body, 'un măr');
  assert.equal((await look(page)).stage, 'busy');
  assert.deepEqual(errors, []);
});

test('a refused send keeps the line for another try', async (t) => {
  const cases = [
    {
      name: 'no answer',
      fault: { drop: true },
      text: 'Nu ajung la Tolvera. Verifică internetul și mai încearcă o dată.',
    },
    {
      name: 'the service’s text',
      fault: { status: 422, json: { message: 'Mesajul e gol.' } },
      text: 'Mesajul e gol.',
    },
    {
      name: 'an empty text',
      fault: { status: 401, json: { message: '' } },
      text: 'Ceva n-a mers. Mai încearcă o dată.',
    },
    {
      name: 'no text',
      fault: { status: 500, json: {} },
      text: 'Ceva n-a mers. Mai încearcă o dată.',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const { server, page } = await openQuick(t);
      await fault(server, { method: 'POST', path: '/chat', ...c.fault });
      await submitLine(page, ' <b>supă</b> ');
      await settled(page, 'chat_send');
      const s = await look(page);
      assert.equal(s.reply, c.text);
      assert.doesNotMatch(s.replyHTML, /<b>/);
      assert.deepEqual(
        [s.replyOn, s.stage, s.field, s.focused, s.h1],
        [true, 'typing', ' <b>supă</b> ', 'text', 'Enter trimite'],
      );
      assert.deepEqual(await emitted(page), []);
      await page.clock.runFor(5000);
      assert.equal(since(server).length, 0);
    });
  }
});

test('the send counts with 200 as with 201', async (t) => {
  for (const status of [200, 201]) {
    await t.test(`status ${status}`, async (t) => {
      const { server, page } = await openQuick(t);
      const message = { id: 4242, role: 'user', body: 'pâine', status: 'pending' };
      await fault(server, { method: 'POST', path: '/chat', status, json: { message } });
      await submitLine(page, 'pâine');
      await settled(page, 'chat_send');
      assert.deepEqual(await emitted(page), ['day']);
      await tick(page, 2000, sinceCount(server), 1, 'first poll');
      assert.equal(since(server)[0].apiPath, '/chat/since/4242?watch=4242');
    });
  }
});

test('Esc or a new showing abandons an unanswered send', async (t) => {
  const stop = {
    Esc: (page) => page.press('#text', 'Escape'),
    'quick-shown': (page) => page.evaluate(() => window.__fake.fire('quick-shown')),
  };
  for (const [name, act] of Object.entries(stop)) {
    await t.test(name, async (t) => {
      const { server, page } = await openQuick(t, { replyDelayMs: 0 });
      const release = await hold(page, 'chat_send');
      await submitLine(page, 'covrig');
      await act(page);
      release();
      await settled(page, 'chat_send');
      // The send still reached the service, but this line is no longer the card's business.
      assert.equal(apiRequests(server, 'POST', '/chat').length, 1);
      assert.deepEqual(await emitted(page), []);
      await page.clock.runFor(10000);
      assert.equal(since(server).length, 0);
      assert.equal((await look(page)).replyOn, false);
    });
  }
});

test('Esc during the wait ends it without the second "day"', async (t) => {
  const { server, page } = await openQuick(t, { replyDelayMs: 0 });
  await submitLine(page, 'ceai');
  await settled(page, 'chat_send');
  await page.press('#text', 'Escape');
  await page.clock.runFor(2000);
  await quiet(page);
  await page.clock.runFor(10000);
  await quiet(page);
  assert.ok(since(server).length <= 1);
  assert.deepEqual(await emitted(page), ['day']);
  const s = await look(page);
  assert.deepEqual([s.stage, s.replyOn], ['busy', false]);

  // The next showing is fresh.
  await page.evaluate(() => window.__fake.fire('quick-shown'));
  await waitFor(async () => (await look(page)).stage === 'typing', { message: 'typing again' });
  assert.equal((await look(page)).disabled, false);
});

test('a message the service gave up on shows the late-answer text after one poll', async (t) => {
  const { server, page } = await openQuick(t, { chatOutcome: 'fail', replyDelayMs: 0 });
  await submitLine(page, 'friptură');
  await settled(page, 'chat_send');
  await tick(page, 2000, sinceCount(server), 1, 'first poll');
  await waitFor(async () => (await look(page)).stage === 'done', { message: 'done stage' });
  const s = await look(page);
  assert.equal(s.reply, 'Răspunsul întârzie. Îl găsești în discuție.');
  assert.deepEqual(await emitted(page), ['day', 'day']);
  await page.clock.runFor(20000);
  assert.equal(since(server).length, 1);
});

test('the wait asks at most 45 times', async (t) => {
  for (const answerLast of [true, false]) {
    await t.test(answerLast ? 'answered on the 45th request' : 'never answered', async (t) => {
      const { server, page } = await openQuick(t, { replyDelayMs: 1e9 });
      await submitLine(page, 'salată');
      await settled(page, 'chat_send');
      for (let i = 1; i <= 44; i++) {
        await tick(page, 2000, sinceCount(server), i, `poll ${i}`);
        await settled(page, 'api', 1 + i);
      }
      assert.equal((await look(page)).stage, 'busy');
      if (answerLast) await request(server, 'POST', '/__control/answer', { json: {} });
      await tick(page, 2000, sinceCount(server), 45, 'poll 45');
      await waitFor(async () => (await look(page)).stage === 'done', { message: 'done stage' });
      const s = await look(page);
      if (answerLast) assert.match(s.replyHTML, /^Am notat <b>salată<\/b>/);
      else assert.equal(s.reply, 'Răspunsul întârzie. Îl găsești în discuție.');
      await page.clock.runFor(20000);
      assert.equal(since(server).length, 45);
    });
  }
});

test('the answer is the first assistant message, shown with its bold and its text escaped', async (t) => {
  const { server, page } = await openQuick(t, { replyDelayMs: 1e9 });
  const messages = [
    { id: 900, role: 'user', who: 'Mihai', body: 'nu asta' },
    { id: 901, role: 'assistant', body: 'Am notat *supa* <i>x</i> & gata' },
    { id: 902, role: 'assistant', body: 'a doua' },
  ];
  await fault(server, {
    method: 'GET',
    path: '/chat/since/*',
    status: 200,
    json: { messages, status: {} },
  });
  await submitLine(page, 'supă');
  await settled(page, 'chat_send');
  await tick(page, 2000, sinceCount(server), 1, 'first poll');
  await waitFor(async () => (await look(page)).stage === 'done', { message: 'done stage' });
  assert.equal(
    (await look(page)).replyHTML,
    'Am notat <b>supa</b> &lt;i&gt;x&lt;/i&gt; &amp; gata',
  );
});

test('"session" during a submit only refreshes the day', async (t) => {
  const { server, page } = await openQuick(t, { replyDelayMs: 1e9 });
  await submitLine(page, 'lapte');
  await settled(page, 'chat_send');
  const days = apiRequests(server, 'GET', '/day').length;
  await page.evaluate(() => window.__fake.fire('session'));
  await waitFor(() => apiRequests(server, 'GET', '/day').length === days + 1, {
    message: 'day fetched',
  });
  await settled(page, 'api', 2);
  const s = await look(page);
  assert.deepEqual([s.stage, s.busy, s.h1], ['busy', true, 'Se notează…']);
});

test('a send taken but answered without its body ends like a late answer, never busy', async (t) => {
  const { server, page, errors } = await openQuick(t);
  await page.route('**/__dev/chat_send', async (route) => {
    await route.fetch();
    await route.fulfill({ contentType: 'application/json', body: '{"data":null,"status":201}' });
  });
  await submitLine(page, 'un măr');
  await waitFor(
    async () => (await look(page)).stage === 'done' && (await emitted(page)).length === 2,
    { message: 'the done stage' },
  );
  await quiet(page);
  const s = await look(page);
  assert.deepEqual(
    [s.busy, s.disabled, s.field, s.reply],
    [false, false, '', 'Răspunsul întârzie. Îl găsești în discuție.'],
  );
  assert.deepEqual(await emitted(page), ['day', 'day']);
  assert.equal(since(server).length, 0);
  assert.deepEqual(errors, []);
});

test('a submit that ends during a newer one leaves the newer one busy', async (t) => {
  const { server, page, errors } = await openQuick(t, { replyDelayMs: 0 });
  await submitLine(page, 'două ouă');
  await settled(page, 'chat_send');
  // The first submit's closing day fetch is slow; the card is shown again and a second line goes out meanwhile.
  await fault(server, { path: '/day', delayMs: 800, times: 1 });
  await tick(page, 2000, sinceCount(server), 1, 'first poll');
  await waitFor(async () => (await look(page)).stage === 'done', { message: 'the answer' });
  const answered = await page.evaluate(
    () => window.__fake.settled.filter((c) => c === 'api').length,
  );
  await page.evaluate(() => window.__fake.fire('quick-shown'));
  await submitLine(page, 'și o pâine');
  // The new showing's day fetch, then the slow one.
  await waitFor(
    () =>
      page.evaluate(
        (n) => window.__fake.settled.filter((c) => c === 'api').length >= n + 2,
        answered,
      ),
    {
      message: 'the slow day fetch answered',
    },
  );
  await page.evaluate(() => 0);
  const s = await look(page);
  assert.deepEqual([s.stage, s.busy, s.disabled], ['busy', true, true]);
  assert.deepEqual(errors, []);
});
