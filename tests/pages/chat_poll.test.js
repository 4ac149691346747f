// The chat's polling loop, on a paused clock: when it asks, what it takes in,
// and that only one loop ever runs.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { request, apiRequests, startStandIn, signInDev } = require('./harness');
const { openShellPage, quiet, hold, waitFor } = require('./fake_shell');

const control = (server, json) => request(server, 'POST', '/__control/state', { json });
const fault = (server, json) => request(server, 'POST', '/__control/fault', { json });
const since = (server) => apiRequests(server, 'GET', '/chat/since/');
const days = (server) => apiRequests(server, 'GET', '/day').length;

// The main window on a paused clock, its thread loaded; `pending` adds one own message still waiting.
async function openPolled(t, { pending = false, standIn = {}, seed } = {}) {
  const server = await startStandIn(t, { devSignedIn: true, replyDelayMs: 1e9, ...standIn });
  let pendingId = null;
  if (pending) {
    [pendingId] = (
      await control(server, { messages: [{ role: 'user', body: 'omletă', status: 'pending' }] })
    ).json.messageIds;
  }
  if (seed) await seed(server, pendingId);
  const opened = await openShellPage(t, 'index.html', { server, clock: true });
  await waitFor(() => opened.page.evaluate(() => state.chatLoaded), { message: 'thread loaded' });
  await quiet(opened.page);
  return { ...opened, pendingId };
}

// One turn of the loop: two seconds, then every call it made answered.
async function turn(page, n = 1) {
  for (let i = 0; i < n; i++) {
    await page.clock.runFor(2000);
    await quiet(page);
  }
}

test('with an own message pending the thread is asked every turn, hidden or not', async (t) => {
  const { server, page, pendingId } = await openPolled(t, { pending: true });
  await page.evaluate(() => (window.__hidden = true));
  await page.clock.runFor(1999);
  await quiet(page);
  assert.equal(since(server).length, 0);
  await turn(page);
  assert.deepEqual(
    since(server).map((r) => r.apiPath),
    [`/chat/since/${pendingId}?watch=${pendingId}`],
  );
  assert.equal(await page.evaluate(() => !!document.querySelector('.typing')), true);
  await turn(page, 2);
  assert.equal(since(server).length, 3);

  // The answer settles the message, brings the assistant's reply and refreshes the day.
  await request(server, 'POST', '/__control/answer', { json: {} });
  const before = days(server);
  await turn(page);
  await quiet(page);
  assert.equal(days(server), before + 1);
  const thread = await page.evaluate(() => ({
    last: state.messages.at(-1).role,
    status: state.messages.find((m) => m.body === 'omletă').status,
    typing: !!document.querySelector('.typing'),
    shown: document.querySelector('#thread .msg:last-child').className,
  }));
  assert.deepEqual(thread, {
    last: 'assistant',
    status: 'done',
    typing: false,
    shown: 'msg assistant',
  });

  // Nothing pending and the page hidden: no more questions.
  await turn(page, 15);
  assert.equal(since(server).length, 4);
});

test('with nothing pending it asks every tenth turn, and never while hidden', async (t) => {
  const { server, page } = await openPolled(t);
  const last = await page.evaluate(() => state.messages.at(-1).id);
  await turn(page, 9);
  assert.equal(since(server).length, 0);
  await turn(page);
  assert.deepEqual(
    since(server).map((r) => r.apiPath),
    [`/chat/since/${last}?watch=`],
  );

  await page.evaluate(() => (window.__hidden = true));
  await turn(page, 15);
  assert.equal(since(server).length, 1);
  // Back in view after ten or more idle turns: the very next turn asks.
  await page.evaluate(() => (window.__hidden = false));
  await turn(page);
  assert.equal(since(server).length, 2);
});

test('hidden and idle, the loop sleeps until a message starts waiting or the page shows', async (t) => {
  const { server, page } = await openPolled(t);
  await page.evaluate(() => (window.__hidden = true));
  await turn(page, 12);
  assert.equal(since(server).length, 0);
  // The quick entry sent a message: its "day" event reloads the thread, whose
  // waiting message the very next turn asks about, hidden as the page is.
  const [id] = (
    await control(server, { messages: [{ role: 'user', body: 'măr', status: 'pending' }] })
  ).json.messageIds;
  await page.evaluate(() => window.__fake.fire('day'));
  await waitFor(() => page.evaluate(() => waiting()), { message: 'the waiting message' });
  await quiet(page);
  await turn(page);
  assert.deepEqual(
    since(server).map((r) => r.apiPath),
    [`/chat/since/${id}?watch=${id}`],
  );

  // Answered, nothing waits: asleep again; shown after 20 s, the next turn asks.
  await request(server, 'POST', '/__control/answer', { json: {} });
  await turn(page);
  await turn(page, 10);
  assert.equal(since(server).length, 2);
  await page.evaluate(() => (window.__hidden = false));
  await turn(page);
  assert.equal(since(server).length, 3);
});

test('a poll answered 401 signs out and the loop ends', async (t) => {
  const { server, page } = await openPolled(t, { pending: true });
  await control(server, { revoke: true });
  await turn(page);
  await waitFor(() => page.evaluate(() => !!document.querySelector('.gate')), {
    message: 'sign-in screen',
  });
  assert.equal(server.requests.filter((r) => r.path === '/api/v1/auth/logout').length, 0);
  await turn(page, 12);
  assert.equal(since(server).length, 1);
});

test('a failed poll is skipped and the next turn asks again', async (t) => {
  const { server, page } = await openPolled(t, {
    pending: true,
    seed: (s) => fault(s, { method: 'GET', path: '/chat/since/*', drop: true, times: 1 }),
  });
  await turn(page, 2);
  assert.equal(since(server).length, 2);
  assert.equal(await page.evaluate(() => !!document.querySelector('.gate')), false);
});

test('a sign-out and a new main screen within one pause leave one loop', async (t) => {
  const { server, page } = await openPolled(t, { pending: true });
  await turn(page);
  assert.equal(since(server).length, 1);

  const me = await page.evaluate(() => state.me);
  await page.evaluate(() => signOut(false));
  await signInDev(server);
  await page.evaluate((m) => {
    state.me = m;
    showMain();
  }, me);
  await waitFor(() => page.evaluate(() => state.chatLoaded), { message: 'thread loaded again' });
  await quiet(page);

  await turn(page, 3);
  assert.equal(since(server).length, 1 + 3);
});

test('what a poll brings: new statuses, fresh forms and new messages, each once', async (t) => {
  const { server, page, pendingId } = await openPolled(t, {
    pending: true,
    seed: async (s, pending) => {
      const answer = {
        status: { [pending]: 'failed', 99999: 'done' },
        heard: [
          { id: 102, role: 'assistant', body: 'Am notat *altceva*.', status: 'done' },
          { id: 99998, role: 'assistant', body: 'străin' },
        ],
        messages: [
          { id: 105, role: 'user', who: 'Mihai', body: 'dublură' },
          { id: 5001, role: 'user', who: 'Mihai', body: 'Eu am luat salată.' },
        ],
      };
      await fault(s, { method: 'GET', path: '/chat/since/*', status: 200, json: answer, times: 1 });
      const assistant = {
        messages: [{ id: 5002, role: 'assistant', body: 'Bună alegere!' }],
        status: {},
      };
      await fault(s, {
        method: 'GET',
        path: '/chat/since/*',
        status: 200,
        json: assistant,
        times: 1,
      });
    },
  });
  const before = days(server);
  await turn(page);
  const seen = await page.evaluate(() => ({
    ids: state.messages.map((m) => m.id),
    retry: (document.querySelector('.retry') || {}).dataset,
    replaced: document.querySelectorAll('#thread .msg')[1].innerHTML,
  }));
  // 105 was there already; 99998 and 99999 are not in the thread and change nothing.
  assert.deepEqual(seen.ids, [101, 102, 103, 104, 105, pendingId, 5001]);
  assert.equal(seen.retry.retry, String(pendingId));
  assert.equal(seen.replaced, 'Am notat <b>altceva</b>.');
  assert.equal(days(server), before, 'a message from another person does not refresh the day');

  // The status map made the message failed: nothing is pending, so the next ask waits for ten turns.
  await turn(page, 10);
  assert.equal(await page.evaluate(() => state.messages.at(-1).id), 5002);
  assert.equal(days(server), before + 1);
});

test('a message that the send and the poll both bring stands once', async (t) => {
  const stored = { id: 7001, role: 'user', body: 'fasole', status: 'pending' };
  const { server, page } = await openPolled(t, {
    pending: true,
    seed: async (s) => {
      await fault(s, { method: 'POST', path: '/chat', status: 201, json: { message: stored } });
      await fault(s, {
        method: 'GET',
        path: '/chat/since/*',
        status: 200,
        json: { messages: [stored], status: {} },
      });
    },
  });
  const release = await hold(page, 'chat_send');
  await page.fill('#text', 'fasole');
  await page.keyboard.press('Enter');
  // The poll brings it while the send is still on its way…
  await page.clock.runFor(2000);
  await waitFor(
    () => page.evaluate(() => state.sending && state.messages.some((m) => m.id === 7001)),
    {
      message: 'polled first',
    },
  );
  // …and the send's answer does not add it again.
  release();
  await waitFor(() => page.evaluate(() => !state.sending), { message: 'send answered' });
  assert.equal(await page.evaluate(() => state.messages.filter((m) => m.id === 7001).length), 1);
  assert.equal(apiRequests(server, 'POST', '/chat').length, 1);
});

test("the poll asks from what the thread's answers brought, so sends skip no message", async (t) => {
  const { server, page, errors } = await openPolled(t);
  const loaded = await page.evaluate(() => state.messages.at(-1).id);
  // Each line is answered before the next goes out: the page holds 1 and 3, the service 1 to 4.
  for (const line of ['o banana', 'și un măr']) {
    await page.fill('#text', line);
    await page.press('#text', 'Enter');
    await quiet(page);
    await request(server, 'POST', '/__control/answer', { json: {} });
  }
  const before = days(server);
  await turn(page);
  assert.match(since(server)[0].apiPath, new RegExp(`^/chat/since/${loaded}\\?`));
  const thread = await page.evaluate(() => state.messages.map((m) => [Number(m.id), m.role]));
  const tail = thread.slice(-4);
  assert.deepEqual(
    tail.map(([, role]) => role),
    ['user', 'assistant', 'user', 'assistant'],
  );
  assert.deepEqual(
    thread.map(([id]) => id),
    thread.map(([id]) => id).sort((a, b) => a - b),
  );
  // The answer that the second send jumped over made the day refresh.
  assert.equal(days(server), before + 1);
  assert.deepEqual(errors, []);
});
