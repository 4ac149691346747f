// The day column, its refresh and the tray picture it hands the native side.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const { openApp, fault, patchState, devToken, text, onGate, onMain } = require('./app_page');

const trays = (server) => h.devCalls(server, 'tray_update').map((c) => c.args);
const pixel = (rgba, x, y) => rgba.slice((y * 64 + x) * 4, (y * 64 + x) * 4 + 4);
// Colour read back from a translucent pixel is off by a unit or two.
const near = (got, want, tol = 2) =>
  got.length === want.length && got.every((v, i) => Math.abs(v - want[i]) <= tol);
const weekdayRo = (ymd, opts = { weekday: 'long' }) =>
  new Intl.DateTimeFormat('ro-RO', { ...opts, timeZone: 'UTC' }).format(
    new Date(ymd + 'T12:00:00Z'),
  );

// The legend rows and bars as [value, target] texts.
const legend = (page) =>
  page.$$eval('.legend > div', (rows) =>
    rows.map((r) => [r.querySelector('strong').textContent, r.querySelector('small').textContent]),
  );
const bars = (page) =>
  page.$$eval('.bar', (all) =>
    all.map((b) => [b.querySelector('b').textContent, b.querySelector('s').style.width]),
  );

async function mainWithDay(t, day, opts = {}) {
  const server = await h.startStandIn(t, opts.standIn);
  if (day) await patchState(server, { accounts: [{ day }] });
  const opened = await openApp(t, { server, signedIn: true, ...opts });
  await onMain(opened.page);
  await h.waitFor(() => trays(server).length >= 1, { message: 'the tray' });
  return opened;
}

test('the seeded day is drawn in full', async (t) => {
  const { page, server } = await mainWithDay(t, null);
  const today = server.state.accounts.get('ana.pop@example.com').day.today;
  assert.equal(await text(page, '.top .kicker'), 'Azi · ' + weekdayRo(today));
  assert.equal(await page.$eval('.top h1', (e) => e.innerHTML), 'Mai ai <b>1.010 kcal</b>');
  assert.equal(await page.$$eval('.dial svg circle.arc', (a) => a.length), 3);
  assert.deepEqual(await legend(page), [
    ['990', '/ 2.000'],
    ['47', '/ 110 g'],
    ['18', '/ 30 g'],
  ]);
  assert.deepEqual(await page.$$eval('.legend i', (d) => d.map((i) => i.style.background)), [
    'var(--kcal)',
    'var(--protein)',
    'var(--fiber)',
  ]);
  const [carbs, fat] = await bars(page);
  assert.equal(carbs[0], '128 / 230 g');
  assert.ok(Math.abs(parseFloat(carbs[1]) - (128 / 230) * 100) < 0.01, carbs[1]);
  assert.equal(fat[0], '27 / 70 g');
  assert.equal(await text(page, '.meals .kicker span'), '3 mese');
  const meals = await page.$$eval('.meal', (m) =>
    m.map((e) => [
      e.querySelector('b').textContent,
      e.querySelector('small').textContent,
      e.querySelector('em').textContent,
    ]),
  );
  assert.deepEqual(meals[2], ['Ciorbă de legume cu pâine', '13:15 · Mihai', '520 kcal']);
  assert.equal(
    await text(page, '#date'),
    weekdayRo(today, { weekday: 'long', day: 'numeric', month: 'long' }),
  );
});

test('before any day arrives: today in UTC, empty rings, dashes and no tray call', async (t) => {
  // A time zone on the other side of midnight from UTC, so the two dates differ.
  const timezoneId = new Date().getUTCHours() < 12 ? 'Etc/GMT+12' : 'Pacific/Kiritimati';
  const server = await h.startStandIn(t);
  await fault(server, { path: '/day', status: 503, json: {} });
  const { page } = await openApp(t, { server, signedIn: true, timezoneId });
  await onMain(page);
  await h.waitFor(() => h.apiRequests(server, 'GET', '/day').length === 1, { message: '/day' });
  const utc = new Date().toISOString().slice(0, 10);
  assert.equal(await text(page, '.top .kicker'), 'Azi · ' + weekdayRo(utc));
  assert.equal(await page.$eval('.top h1', (e) => e.innerHTML), 'Tolvera');
  assert.equal(await page.$$eval('.dial svg circle', (c) => c.length), 3);
  assert.equal(await page.$$eval('.dial svg circle.arc', (a) => a.length), 0);
  assert.deepEqual(await legend(page), [
    ['–', ''],
    ['–', ''],
    ['–', ''],
  ]);
  assert.deepEqual(await bars(page), [
    ['– g', '0%'],
    ['– g', '0%'],
  ]);
  assert.equal(await text(page, '.meals .kicker span'), 'nicio masă');
  assert.equal(await text(page, '.meals .empty'), 'Încă nu ai notat nimic azi.');
  assert.deepEqual(trays(server), []);
});

test('days without targets, over target and short meal lists', async (t) => {
  const cases = [
    {
      day: {
        target_kcal: null,
        macros: { protein: 50, fiber: 10, carbs: 20, fat: 5 },
        entries: [{ name: 'Supă', by: 'Mihai', kcal: 210.4 }],
      },
      head: 'Azi ai <b>210</b> kcal',
      kcalLegend: ['210', ''],
      arcs: 2,
      count: 'o masă',
      small: ' · Mihai',
      tooltip: 'Tolvera',
    },
    {
      day: { kcal: 2000.4, entries: [] },
      head: 'Ai trecut cu <b>0 kcal</b>',
      kcalLegend: ['2.000', '/ 2.000'],
      arcs: 1,
      count: 'nicio masă',
      tooltip: 'Tolvera · Ai trecut cu 0 kcal',
    },
    {
      day: {
        kcal: 2500,
        targets: { protein: 110, fiber: 30, carbs: null, fat: 70 },
        entries: [
          { name: 'A', time: '08:00', kcal: 1 },
          { name: 'B', kcal: 2 },
        ],
      },
      head: 'Ai trecut cu <b>500 kcal</b>',
      kcalLegend: ['2.500', '/ 2.000'],
      arcs: 1,
      count: '2 mese',
      small: '',
      carbs: ['0 g', '0%'],
      tooltip: 'Tolvera · Ai trecut cu 500 kcal',
    },
  ];
  for (const c of cases) {
    const { page, server } = await mainWithDay(t, c.day);
    const label = JSON.stringify(c.day);
    assert.equal(await page.$eval('.top h1', (e) => e.innerHTML), c.head, label);
    assert.deepEqual((await legend(page))[0], c.kcalLegend, label);
    // The outer ring is the calorie ring.
    const radii = await page.$$eval('.dial svg circle.arc', (a) =>
      a.map((e) => Number(e.getAttribute('r'))),
    );
    assert.equal(radii.length, c.arcs, label);
    assert.equal(
      radii.some((r) => r > 50),
      c.day.target_kcal !== null,
      label,
    );
    assert.equal(await text(page, '.meals .kicker span'), c.count, label);
    if (c.small !== undefined)
      assert.equal(await page.$$eval('.meal small', (s) => s.pop().textContent), c.small, label);
    if (c.carbs) assert.deepEqual((await bars(page))[0], c.carbs, label);
    assert.equal(trays(server).pop().tooltip, c.tooltip, label);
  }
});

test('the tray gets the ring, the tooltip and the menu labels in the page language', async (t) => {
  const { page, server } = await mainWithDay(t, null, {
    standIn: { locale: 'en' },
    colorScheme: 'light',
  });
  const first = trays(server).pop();
  assert.equal(first.size, 64);
  assert.equal(first.rgba.length, 64 * 64 * 4);
  assert.equal(first.tooltip, 'Tolvera · 1,010 kcal left');
  assert.deepEqual(first.labels, ['Open Tolvera', 'Quick entry', 'Quit Tolvera']);
  // 990 of 2000: amber at 12 o'clock, track alone at 9 o'clock.
  const [r, g, b, a] = pixel(first.rgba, 32, 8);
  assert.deepEqual([r, g, b, a], [242, 165, 65, 255]);
  const track = pixel(first.rgba, 8, 32);
  assert.ok(near(track.slice(0, 3), [51, 32, 74]), String(track));

  // The system turns dark: the ring is drawn again with the other track, the service is not asked.
  const days = h.apiRequests(server, 'GET', '/day').length;
  await page.emulateMedia({ colorScheme: 'dark' });
  await h.waitFor(() => trays(server).length === 2, { message: 'the dark tray' });
  const dark = pixel(trays(server).pop().rgba, 8, 32);
  assert.ok(near(dark.slice(0, 3), [255, 255, 255]), String(dark));
  assert.ok(Math.abs(dark[3] - 82) <= 2, `alpha ${dark[3]}`);
  assert.equal(h.apiRequests(server, 'GET', '/day').length, days);
});

test('a "day" event refreshes the day, and the chat only once it was loaded', async (t) => {
  const server = await h.startStandIn(t);
  await fault(server, { path: '/chat', method: 'GET', hang: true, times: 1 });
  const { page } = await openApp(t, { server, signedIn: true, shell: true });
  await onMain(page);
  await h.waitFor(() => h.apiRequests(server, 'GET', '/day').length === 1, { message: '/day' });
  await page.evaluate(() => window.__fake.fire('day'));
  await h.waitFor(() => h.apiRequests(server, 'GET', '/day').length === 2, {
    message: 'the second /day',
  });
  assert.equal(h.apiRequests(server, 'GET', /^\/chat$/).length, 1);

  // A fresh page whose thread loads: the event reloads it too.
  const loaded = await openApp(t, { signedIn: true, shell: true });
  await onMain(loaded.page);
  await h.waitFor(() => loaded.page.$('#thread .msg'), { message: 'the thread' });
  await loaded.page.evaluate(() => window.__fake.fire('day'));
  await h.waitFor(() => h.apiRequests(loaded.server, 'GET', /^\/chat$/).length === 2, {
    message: 'the second /chat',
  });
});

test('a failed refresh keeps the last day; a 401 signs out without telling the service', async (t) => {
  const { page, server } = await mainWithDay(t, null, { shell: true });
  await fault(server, { path: '/day', drop: true, times: 1 });
  await page.evaluate(() => window.__fake.fire('day'));
  await h.waitFor(() => h.apiRequests(server, 'GET', '/day').length === 2, {
    message: 'the failed /day',
  });
  await page.waitForTimeout(200);
  assert.equal(await page.$eval('.top h1', (e) => e.innerHTML), 'Mai ai <b>1.010 kcal</b>');
  assert.equal(await page.$$eval('.meal', (m) => m.length), 3);

  await patchState(server, { revoke: true });
  await page.evaluate(() => window.__fake.fire('day'));
  await onGate(page);
  assert.deepEqual(h.apiRequests(server, 'POST', '/auth/logout'), []);
  assert.equal(await devToken(server), null);
  const last = trays(server).pop();
  assert.equal(last.tooltip, 'Tolvera');
  assert.ok(near(pixel(last.rgba, 32, 8).slice(0, 3), [51, 32, 74]), 'no amber after sign-out');
  assert.ok(
    await page.evaluate(
      () => window.__fake.emitted.filter((e) => e.name === 'session').length >= 2,
    ),
  );
});

test('partial or broken days never show NaN and never stop the tray', async (t) => {
  const today = new Date().toISOString().slice(0, 10);
  const cases = [
    ['no kcal', { today: '2025-03-14', target_kcal: 2000, macros: {} }, '2.000 kcal', '2025-03-14'],
    [
      'a malformed day',
      {
        today: '2025-3-1',
        kcal: 500,
        target_kcal: 2000,
        macros: { protein: 'x' },
        entries: [{ name: 'Supă' }],
      },
      '1.500 kcal',
      today,
    ],
  ];
  for (const [what, day, left, shownDay] of cases) {
    const answerDay = async (route) => {
      if (route.request().postDataJSON().path !== '/day') return route.continue();
      await route.fulfill({
        contentType: 'application/json',
        body: JSON.stringify({ data: day, status: 200 }),
      });
    };
    const { page, server, errors } = await mainWithDay(t, null);
    await page.route('**/__dev/api', answerDay);
    const n = trays(server).length;
    await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
    await h.waitFor(() => trays(server).length === n + 1, { message: `the tray after ${what}` });
    assert.equal(trays(server).at(-1).tooltip, 'Tolvera · Mai ai ' + left, what);
    assert.ok(!(await text(page, '.side')).includes('NaN'), what);
    assert.equal(await text(page, '#top .kicker'), 'Azi · ' + weekdayRo(shownDay), what);
    assert.deepEqual(errors, [], what);

    // The quick entry's calories-left label follows the same rule.
    const quick = await h.openPage(t, 'quick.html', { server });
    await quick.page.route('**/__dev/api', answerDay);
    await quick.page.evaluate(() => refresh());
    assert.equal(await text(quick.page, '#left'), left, what);
  }
});
