// Service answers of the wrong shape: entries that are no objects are skipped, a field of
// the wrong type counts as missing, and no answer stops the chat's loop, the quick card's
// wait or the day view.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { request, apiRequests, startStandIn } = require('./harness');
const { openShellPage, argsOf, quiet, settled, tick, waitFor } = require('./fake_shell');

const control = (server, json) => request(server, 'POST', '/__control/state', { json });
const fault = (server, json) => request(server, 'POST', '/__control/fault', { json });
const since = (server) => apiRequests(server, 'GET', '/chat/since/');

// An assistant message in the service's form, for the shapes that carry a good one too.
const reply = { id: 9001, role: 'assistant', body: 'Am notat *bananele*.', status: 'done' };

test('no since answer ends the poll or throws; good entries beside bad ones are taken', async (t) => {
  const server = await startStandIn(t, { devSignedIn: true, replyDelayMs: 1e9, empty: true });
  const [pending] = (
    await control(server, { messages: [{ role: 'user', body: 'banane', status: 'pending' }] })
  ).json.messageIds;
  const shapes = [
    { messages: {} },
    { messages: 'x' },
    { messages: [null] },
    { messages: [7, 'x', []] },
    { heard: {} },
    { heard: 'x' },
    { heard: [null, 3] },
    { status: 'failed' },
    { status: [1] },
    { status: { [pending]: {} } },
    { status: { [pending]: null } },
    { messages: [{ id: {}, role: 5, body: [], who: {} }] },
    'x',
    [],
    null,
    { messages: [null, reply] },
  ];
  for (const json of shapes) {
    await fault(server, { method: 'GET', path: '/chat/since/*', status: 200, json, times: 1 });
  }
  const { page, errors } = await openShellPage(t, 'index.html', { server, clock: true });
  await waitFor(() => page.evaluate(() => state.chatLoaded), { message: 'thread loaded' });
  await quiet(page);
  for (let i = 0; i < shapes.length; i++) {
    await tick(page, 2000, () => since(server).length, i + 1, `poll ${i + 1}`);
    await quiet(page);
  }
  assert.deepEqual(errors, []);
  const look = () =>
    page.evaluate(() => ({
      bodies: state.messages.map((m) => m.body ?? null),
      pending: state.messages[0].status,
      typing: !!document.querySelector('.typing'),
      bubbles: document.querySelectorAll('#thread .msg').length,
    }));
  // A message whose fields all had the wrong type is kept with them missing.
  assert.deepEqual(await look(), {
    bodies: ['banane', null, 'Am notat *bananele*.'],
    pending: 'pending',
    typing: true,
    bubbles: 3,
  });

  // The loop still runs: the service's own answer settles the message.
  await request(server, 'POST', '/__control/answer', { json: {} });
  await tick(page, 2000, () => since(server).length, shapes.length + 1, 'the next poll');
  await quiet(page);
  const after = await look();
  assert.equal(after.pending, 'done');
  assert.equal(after.typing, false);
  assert.deepEqual(errors, []);
});

test('a "/chat" answer of any shape loads a thread the poll can go on with', async (t) => {
  const cases = [
    [{ messages: {} }, 0],
    [{ messages: 'x' }, 0],
    [{ messages: [null] }, 0],
    [{ messages: [null, { id: 5, role: 'user', body: 'ceai', status: 'pending' }] }, 1],
    ['x', 0],
    [null, 0],
  ];
  for (const [json, bubbles] of cases) {
    await t.test(JSON.stringify(json), async (t) => {
      const server = await startStandIn(t, { devSignedIn: true });
      await fault(server, { method: 'GET', path: '/chat', status: 200, json, times: 1 });
      const { page, errors } = await openShellPage(t, 'index.html', { server, clock: true });
      await waitFor(() => page.evaluate(() => state.chatLoaded), { message: 'thread loaded' });
      await quiet(page);
      const shown = await page.evaluate(() => ({
        bubbles: document.querySelectorAll('#thread .msg').length,
        hello: !!document.querySelector('#thread .hello'),
        typing: !!document.querySelector('#thread .typing'),
        waiting: waiting(),
      }));
      assert.deepEqual(shown, {
        bubbles,
        hello: bubbles === 0,
        typing: bubbles === 1,
        waiting: bubbles === 1,
      });
      // A pending message is watched at once; otherwise the loop waits its ten turns.
      await tick(page, 2000 * (bubbles ? 1 : 10), () => since(server).length, 1, 'a poll');
      assert.deepEqual(errors, []);
    });
  }
});

test('the quick card waits past since answers of the wrong shape to the answer', async (t) => {
  const server = await startStandIn(t, { devSignedIn: true, replyDelayMs: 1e9 });
  const shapes = [
    { messages: {} },
    { messages: 'x' },
    { messages: [null, 4] },
    { status: 'failed' },
    'x',
    null,
    { messages: [null, { role: 'user', body: 'nu' }, reply] },
  ];
  for (const json of shapes) {
    await fault(server, { method: 'GET', path: '/chat/since/*', status: 200, json, times: 1 });
  }
  const { page, errors } = await openShellPage(t, 'quick.html', { server, clock: true });
  await waitFor(() => argsOf(server, 'quick_size').length >= 2, { message: 'first day drawn' });
  await page.fill('#text', 'banane');
  await page.press('#text', 'Enter');
  // The clock moves only once the send is answered: the first wait starts then.
  await settled(page, 'chat_send');
  for (let i = 0; i < shapes.length; i++) {
    await tick(page, 2000, () => since(server).length, i + 1, `poll ${i + 1}`);
    await quiet(page);
  }
  await waitFor(() => page.evaluate(() => stage === 'done'), { message: 'the done stage' });
  assert.equal(
    await page.evaluate(() => document.getElementById('reply').innerHTML),
    'Am notat <b>bananele</b>.',
  );
  assert.equal(since(server).length, shapes.length);
  assert.deepEqual(errors, []);
});

test('the day view draws every shape of day, and the tray follows', async (t) => {
  const meal = { name: 'Supă', time: '12:30', kcal: 240 };
  // [what the service answers, the big line, the meal count, the meal lines]; a record
  // without a calorie target reads "Azi ai", anything else is no day at all.
  const none = 'Azi ai 0 kcal';
  const cases = [
    [{ entries: [null, meal] }, none, 'o masă', ['Supă12:30240 kcal']],
    [{ kcal: 100, target_kcal: 'abc' }, 'Azi ai 100 kcal', 'nicio masă', []],
    [{ kcal: 100, target_kcal: {} }, 'Azi ai 100 kcal', 'nicio masă', []],
    [{ kcal: 'x', target_kcal: 500 }, 'Mai ai 500 kcal', 'nicio masă', []],
    [{ kcal: 100, target_kcal: [] }, 'Azi ai 100 kcal', 'nicio masă', []],
    [
      { entries: [{ name: {}, time: 5, by: [], kcal: 'x' }, 3, 'x', []] },
      none,
      'o masă',
      ['– kcal'],
    ],
    [{ entries: {}, macros: 'x', targets: [1], today: 5 }, none, 'nicio masă', []],
    [{ entries: 'x', macros: { protein: {} }, targets: { protein: '9' } }, none, 'nicio masă', []],
    ['x', 'Tolvera', 'nicio masă', []],
    [[meal], 'Tolvera', 'nicio masă', []],
    [null, 'Tolvera', 'nicio masă', []],
    [7, 'Tolvera', 'nicio masă', []],
  ];
  const server = await startStandIn(t, { devSignedIn: true });
  const { page, errors } = await openShellPage(t, 'index.html', { server, clock: true });
  await waitFor(() => page.evaluate(() => !!document.querySelector('#top h1')), {
    message: 'the day column',
  });
  await quiet(page);
  for (const [json, big, count, meals] of cases) {
    const name = JSON.stringify(json);
    await fault(server, { method: 'GET', path: '/day', status: 200, json, times: 1 });
    const trays = argsOf(server, 'tray_update').length;
    await page.evaluate(() => refreshDay());
    await quiet(page);
    assert.equal(argsOf(server, 'tray_update').length, trays + 1, `the tray follows ${name}`);
    const shown = await page.evaluate(() => ({
      big: document.querySelector('#top h1').textContent,
      count: document.querySelector('#meals .kicker span').textContent,
      meals: [...document.querySelectorAll('#meals .meal')].map((m) => m.textContent),
      kicker: document.querySelector('#top .kicker').textContent,
      date: document.getElementById('date').textContent,
      text: document.querySelector('.side').textContent,
    }));
    assert.deepEqual([shown.big, shown.count, shown.meals], [big, count, meals], name);
    // The kicker's weekday and the chat's date name the same day.
    const weekday = shown.kicker.split(' · ')[1];
    assert.ok(shown.date.startsWith(weekday), `${name}: ${shown.kicker} / ${shown.date}`);
    assert.doesNotMatch(shown.text, /NaN|undefined|object/, name);
  }
  assert.deepEqual(errors, []);
});
