// The quick-entry card: drawing, fitting the window, refresh, opening afresh,
// keys and the focus-loss rule.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { request, apiRequests, startStandIn } = require('./harness');
const { openShellPage, argsOf, settled, waitFor } = require('./fake_shell');

const card = (page) =>
  page.evaluate(() => ({
    left: document.getElementById('left').textContent,
    arcs: document.querySelectorAll('#ring svg .arc').length,
    ringSize: document.querySelector('#ring svg').getAttribute('width'),
    placeholder: document.getElementById('text').placeholder,
    h1: document.getElementById('h1').textContent,
    h2: document.getElementById('h2').textContent,
    lang: document.documentElement.lang,
    busy: document.getElementById('q').classList.contains('busy'),
    disabled: document.getElementById('text').disabled,
    replyOn: document.getElementById('reply').classList.contains('on'),
    reply: document.getElementById('reply').textContent,
    field: document.getElementById('text').value,
    focused: document.activeElement && document.activeElement.id,
    stage,
    height: document.getElementById('q').getBoundingClientRect().height,
  }));

const sizes = (server) => argsOf(server, 'quick_size').map((a) => a.height);
const drawn = (server, n) => waitFor(() => sizes(server).length >= n, { message: `${n} draws` });
const control = (server, json) => request(server, 'POST', '/__control/state', { json });
const fault = (server, json) => request(server, 'POST', '/__control/fault', { json });
const calls = (page, cmd) =>
  page.evaluate((c) => window.__fake.calls.filter((x) => x === c).length, cmd);

test('draws the held day and asks for the card height plus the body padding', async (t) => {
  // The seeded day: 990 of 2000 kcal, protein 47 of 110 g, fibre 18 of 30 g.
  const cases = [
    { name: 'a day with targets', day: null, left: '1.010 kcal', arcs: 3 },
    { name: 'no calorie target', day: { target_kcal: null }, left: '', arcs: 2 },
    { name: 'over the target', day: { target_kcal: 500 }, left: '-490 kcal', arcs: 3 },
    { name: 'no gram targets', day: { targets: null }, left: '1.010 kcal', arcs: 1 },
  ];
  for (const c of cases) {
    await t.test(c.name, async (t) => {
      const server = await startStandIn(t, { devSignedIn: true });
      if (c.day) await control(server, { accounts: [{ day: c.day }] });
      const { page, errors } = await openShellPage(t, 'quick.html', { server });
      await drawn(server, 2);
      const s = await card(page);
      assert.equal(s.left, c.left);
      assert.equal(s.arcs, c.arcs);
      assert.equal(s.ringSize, '34');
      assert.equal(s.placeholder, 'Ce ai mâncat?');
      assert.deepEqual([s.h1, s.h2, s.lang], ['Enter trimite', 'Esc închide', 'ro']);
      assert.equal(s.busy || s.disabled || s.replyOn, false);
      assert.equal(s.focused, 'text');
      assert.equal(sizes(server).at(-1), Math.ceil(s.height) + 72);
      assert.deepEqual(errors, []);
    });
  }
});

test('a failed day fetch keeps the held day and still draws', async (t) => {
  for (const status of [500, 401]) {
    await t.test(`status ${status}`, async (t) => {
      const { server, page } = await openShellPage(t, 'quick.html', {
        standIn: { devSignedIn: true },
      });
      await drawn(server, 2);
      await control(server, { accounts: [{ day: { target_kcal: 3000 } }] });
      await fault(server, {
        method: 'GET',
        path: '/day',
        status,
        json: { message: 'nu' },
        times: 1,
      });
      assert.equal(await page.evaluate(() => window.__fake.fire('session')), 1);
      await drawn(server, 3);
      assert.equal((await card(page)).left, '1.010 kcal');

      // The next good answer replaces it.
      await page.evaluate(() => window.__fake.fire('session'));
      await drawn(server, 4);
      assert.equal((await card(page)).left, '2.010 kcal');
    });
  }
});

test('without a token the card asks to sign in and Enter closes it', async (t) => {
  const { server, page } = await openShellPage(t, 'quick.html');
  await drawn(server, 2);
  const s = await card(page);
  assert.equal(s.reply, 'Intră în cont din fereastra Tolvera.');
  assert.equal(s.replyOn, true);
  assert.equal(s.stage, 'done');
  assert.equal(s.h1, 'Enter închide');
  assert.deepEqual([s.left, s.arcs], ['', 0]);
  assert.equal(apiRequests(server, 'GET', '/day').length, 0);

  await page.press('#text', 'Enter');
  await waitFor(async () => (await calls(page, 'quick_hide')) === 1, { message: 'quick_hide' });
  assert.equal(argsOf(server, 'chat_send').length, 0);
});

test('"quick-shown" opens the entry afresh', async (t) => {
  const { server, page } = await openShellPage(t, 'quick.html', { standIn: { devSignedIn: true } });
  await drawn(server, 2);
  await page.fill('#text', 'ceva vechi');
  await page.evaluate(() => {
    showReply('un răspuns vechi');
    stage = 'done';
    document.body.focus();
    document.getElementById('text').blur();
  });
  const before = await page.evaluate(() => generation);
  const days = apiRequests(server, 'GET', '/day').length;

  assert.equal(await page.evaluate(() => window.__fake.fire('quick-shown')), 1);
  await drawn(server, 4);
  const s = await card(page);
  assert.deepEqual(
    [s.stage, s.field, s.reply, s.replyOn, s.focused],
    ['typing', '', '', false, 'text'],
  );
  assert.equal(await page.evaluate(() => generation), before + 1);
  assert.equal(apiRequests(server, 'GET', '/day').length, days + 1);
});

test('the card follows the stored language at its next draw', async (t) => {
  const { server, page } = await openShellPage(t, 'quick.html', { standIn: { devSignedIn: true } });
  await drawn(server, 2);
  await page.evaluate(() => localStorage.setItem('lang', 'en'));
  await page.evaluate(() => window.__fake.fire('session'));
  await drawn(server, 3);
  const s = await card(page);
  assert.deepEqual(
    [s.placeholder, s.h1, s.h2, s.lang],
    ['What did you eat?', 'Enter sends', 'Esc closes', 'en'],
  );
});

test('keys: Esc hides from anywhere, Enter sends only a real line', async (t) => {
  const { server, page } = await openShellPage(t, 'quick.html', { standIn: { devSignedIn: true } });
  await drawn(server, 2);

  // Esc from the field and from the page, each raising the generation. The real key is
  // consumed: left to the engine, its trailing events eat the next showing's first key.
  const g0 = await page.evaluate(() => generation);
  await page.evaluate(() => {
    window.__escapes = [];
    window.addEventListener('keydown', (e) => window.__escapes.push(e.defaultPrevented));
  });
  await page.press('#text', 'Escape');
  assert.deepEqual(await page.evaluate(() => window.__escapes), [true]);
  await page.evaluate(() =>
    document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })),
  );
  await waitFor(async () => (await calls(page, 'quick_hide')) === 2, { message: 'two hides' });
  assert.equal(await page.evaluate(() => generation), g0 + 2);

  const enter = (init) =>
    page.evaluate((i) => {
      document
        .getElementById('text')
        .dispatchEvent(
          new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true, ...i }),
        );
    }, init);
  for (const [value, init] of [
    ['', {}],
    ['   ', {}],
    ['supă', { isComposing: true }],
    ['supă', { keyCode: 229 }],
  ]) {
    await page.fill('#text', value);
    await enter(init);
  }
  assert.equal(await page.evaluate(() => stage), 'typing');
  assert.equal(await calls(page, 'chat_send'), 0);

  await page.press('#text', 'Enter');
  await settled(page, 'chat_send');
  assert.deepEqual(argsOf(server, 'chat_send'), [{ body: 'supă', photo: null }]);
});

test('losing the focus hides the card once it has settled', async (t) => {
  // [blur at, hidden at], in milliseconds after the open.
  for (const [blurAt, hideAt] of [
    [100, 700],
    [650, 850],
  ]) {
    await t.test(`blur at ${blurAt} ms`, async (t) => {
      const { server, page } = await openShellPage(t, 'quick.html', {
        standIn: { devSignedIn: true },
        clock: true,
      });
      await drawn(server, 2);
      await page.clock.runFor(blurAt);
      await page.evaluate(() => {
        window.__focused = false;
        window.dispatchEvent(new Event('blur'));
      });
      await page.clock.runFor(hideAt - blurAt - 1);
      assert.equal(await calls(page, 'quick_hide'), 0);
      await page.clock.runFor(1);
      assert.equal(await calls(page, 'quick_hide'), 1);
    });
  }

  await t.test('focus that comes back keeps the card', async (t) => {
    const { server, page } = await openShellPage(t, 'quick.html', {
      standIn: { devSignedIn: true },
      clock: true,
    });
    await drawn(server, 2);
    await page.clock.runFor(100);
    await page.evaluate(() => {
      window.__focused = false;
      window.dispatchEvent(new Event('blur'));
    });
    await page.clock.runFor(300);
    await page.evaluate(() => (window.__focused = true));
    await page.clock.runFor(2000);
    assert.equal(await calls(page, 'quick_hide'), 0);
  });

  await t.test('ignored while busy and under the keep-open switch', async (t) => {
    const { server, page } = await openShellPage(t, 'quick.html', {
      standIn: { devSignedIn: true },
      clock: true,
    });
    await drawn(server, 2);
    await fault(server, { method: 'POST', path: '/chat', hang: true });
    await page.fill('#text', 'un măr');
    await page.press('#text', 'Enter');
    assert.equal(await page.evaluate(() => stage), 'busy');
    await page.evaluate(() => {
      window.__focused = false;
      window.dispatchEvent(new Event('blur'));
    });
    await page.clock.runFor(3000);
    assert.equal(await calls(page, 'quick_hide'), 0);

    const kept = await openShellPage(t, 'quick.html', { server, clock: true, query: { keep: 1 } });
    await kept.page.clock.runFor(1000);
    await kept.page.evaluate(() => {
      window.__focused = false;
      window.dispatchEvent(new Event('blur'));
    });
    await kept.page.clock.runFor(3000);
    assert.equal(await calls(kept.page, 'quick_hide'), 0);
  });
});
