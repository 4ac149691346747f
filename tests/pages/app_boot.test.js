// Main page start-up: with and without a token, a dead token, the quiet
// retry, the account's language, the steps screen and signing out from it.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const { openApp, fault, patchState, devToken, text, onGate, onMain } = require('./app_page');

test('start without a token shows the sign-in form and asks the service nothing', async (t) => {
  const { page, server, errors } = await openApp(t, { shell: true });
  await onGate(page);
  assert.deepEqual(h.apiRequests(server), []);
  const order = h.devCalls(server).map((c) => c.command);
  assert.deepEqual(order.slice(0, 3), ['prefs', 'set_lang', 'has_token']);
  assert.deepEqual(h.devCalls(server, 'set_lang')[0].args, { lang: 'ro' });
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'ro');
  assert.equal(await page.$eval('#app', (e) => e.className), '');
  assert.deepEqual(await page.evaluate(() => window.__fake.emitted), []);
  assert.deepEqual(errors, []);
});

test('start with a live token draws the main screen and tells the other windows', async (t) => {
  const { page, server, errors } = await openApp(t, { signedIn: true, shell: true });
  await onMain(page);
  assert.equal(h.apiRequests(server, 'GET', '/me').length, 1);
  await h.waitFor(
    () =>
      page.evaluate(() =>
        window.__fake.emitted.some((e) => e.name === 'session' && e.payload === null),
      ),
    {
      message: 'the session event',
    },
  );
  assert.equal(await text(page, '#me b'), 'Ana');
  assert.deepEqual(errors, []);
});

test('a dead token at start is removed without telling the service', async (t) => {
  const server = await h.startStandIn(t);
  await h.signInDev(server);
  await patchState(server, { revoke: true });
  const { page } = await openApp(t, { server });
  await onGate(page);
  assert.equal(h.apiRequests(server, 'GET', '/me').length, 1);
  assert.equal(await devToken(server), null);
  assert.deepEqual(h.apiRequests(server, 'POST', '/auth/logout'), []);
  assert.deepEqual(h.devCalls(server, 'set_token').pop().args, { token: null });
});

test('with the service out of reach only the spinner shows, asked again every 4 s', async (t) => {
  const server = await h.startStandIn(t);
  await fault(server, { path: '/me', drop: true, times: 2 });
  const { page } = await openApp(t, { server, signedIn: true });
  await h.waitFor(() => h.apiRequests(server, 'GET', '/me').length >= 1, {
    message: 'the first /me',
  });
  assert.equal(await page.$eval('#app', (e) => e.className), 'loading');
  assert.equal(await page.$eval('#app', (e) => e.innerHTML), '');
  await onMain(page, 15000);
  const times = h.apiRequests(server, 'GET', '/me').map((r) => Date.parse(r.time));
  assert.equal(times.length, 3);
  for (let i = 1; i < times.length; i++) {
    const gap = times[i] - times[i - 1];
    assert.ok(gap >= 3900 && gap < 6000, `gap ${gap} ms`);
  }
});

test('the retry ends at the sign-in form when the token turns out dead', async (t) => {
  const server = await h.startStandIn(t);
  await fault(server, { path: '/me', status: 503, json: { message: 'busy' }, times: 1 });
  const { page } = await openApp(t, { server, signedIn: true });
  await h.waitFor(() => h.apiRequests(server, 'GET', '/me').length === 1, {
    message: 'the first /me',
  });
  await patchState(server, { revoke: true });
  await onGate(page, 8000);
  assert.equal(await devToken(server), null);
  assert.deepEqual(h.apiRequests(server, 'POST', '/auth/logout'), []);
  // No second loop survives: the form stays and nothing asks again.
  const asked = h.apiRequests(server, 'GET', '/me').length;
  await page.waitForTimeout(4500);
  assert.equal(h.apiRequests(server, 'GET', '/me').length, asked);
});

test('the account language wins over the stored one', async (t) => {
  for (const [locale, lang, heading] of [
    ['en', 'en', 'Chat'],
    ['de', 'ro', 'Discuție'],
  ]) {
    const server = await h.startStandIn(t, { locale });
    const { page } = await openApp(t, { server, signedIn: true, storage: { lang: 'ro' } });
    await onMain(page);
    assert.equal(await text(page, '#chat h2'), heading, locale);
    assert.equal(await page.evaluate(() => localStorage.getItem('lang')), lang);
    assert.equal(await page.evaluate(() => document.documentElement.lang), lang);
    const langs = h.devCalls(server, 'set_lang').map((c) => c.args.lang);
    assert.deepEqual(langs, locale === 'en' ? ['ro', 'en'] : ['ro']);
  }
});

test('an account with steps left gets the steps screen', async (t) => {
  const cases = [
    [{ ready: false }, true],
    [{ ready: null }, true],
    [{ ready: true, needs_consent: true }, true],
    [{ ready: true, needs_ai_consent: true }, true],
    [{ ready: true, needs_consent: false, needs_ai_consent: false }, false],
  ];
  for (const [fields, steps] of cases) {
    const server = await h.startStandIn(t);
    await patchState(server, { accounts: [fields] });
    const { page } = await openApp(t, { server, signedIn: true });
    await h.waitFor(() => page.$('.panel, #top .kicker'), { message: 'a screen' });
    assert.equal(Boolean(await page.$('.panel #done')), steps, JSON.stringify(fields));
    assert.equal(Boolean(await page.$('#chat')), !steps, JSON.stringify(fields));
  }
});

test('steps screen: browser, "Am terminat" and signing out', async (t) => {
  const { page, server } = await openApp(t, { standIn: { unfinished: true }, signedIn: true });
  await h.waitFor(() => page.$('.panel #done'), { message: 'the steps screen' });
  assert.ok(await page.$('.panel svg.logo'));

  await page.click('#open');
  await h.waitFor(() => h.devCalls(server, 'open_url').length === 1, { message: 'open_url' });
  assert.deepEqual(h.devCalls(server, 'open_url')[0].args, { url: server.url + '/' });

  // Still unfinished: the same screen again.
  await page.click('#done');
  await h.waitFor(() => h.apiRequests(server, 'GET', '/me').length === 2, {
    message: 'the second /me',
  });
  await h.waitFor(() => page.$('.panel #done'), { message: 'the steps screen again' });

  // The service failing: nothing happens, no message.
  await fault(server, { path: '/me', status: 500, json: { message: 'Boom' }, times: 1 });
  await page.click('#done');
  await h.waitFor(() => h.apiRequests(server, 'GET', '/me').length === 3, {
    message: 'the third /me',
  });
  assert.ok(await page.$('.panel #done'));
  assert.ok(!(await page.content()).includes('Boom'));

  await patchState(server, { accounts: [{ ready: true }] });
  await page.click('#done');
  await onMain(page);

  // Signing out from a fresh steps screen tells the service.
  await patchState(server, { accounts: [{ ready: false }] });
  const again = await openApp(t, { server, signedIn: true });
  await h.waitFor(() => again.page.$('.panel #out'), { message: 'the steps screen' });
  await again.page.click('#out');
  await onGate(again.page);
  assert.equal(h.apiRequests(server, 'POST', '/auth/logout').length, 1);
  assert.equal(await devToken(server), null);
});

test('signing out while the service is out of reach still forgets the sign-in', async (t) => {
  const { page, server } = await openApp(t, {
    standIn: { unfinished: true },
    signedIn: true,
    shell: true,
  });
  await h.waitFor(() => page.$('.panel #out'), { message: 'the steps screen' });
  await fault(server, { path: '/auth/logout', drop: true });
  await page.click('#out');
  await onGate(page);
  assert.equal(await devToken(server), null);
  const tray = h.devCalls(server, 'tray_update').pop().args;
  assert.equal(tray.tooltip, 'Tolvera');
  assert.ok(await page.evaluate(() => window.__fake.emitted.some((e) => e.name === 'session')));
});

test('the switches start from the native preferences, or from the defaults when refused', async (t) => {
  const cases = [
    [[], { autostart: 'true', hotkey: 'false' }],
    [['prefs'], { autostart: 'false', hotkey: 'true' }],
  ];
  for (const [refuse, expected] of cases) {
    const { page } = await openApp(t, {
      signedIn: true,
      shell: true,
      refuse,
      standIn: { prefs: { autostart: true, hotkey: false } },
    });
    await onMain(page);
    await page.click('#me');
    await h.waitFor(() => page.$('.switch'), { message: 'the sheet' });
    const checked = await page.$$eval('.switch', (s) =>
      Object.fromEntries(s.map((b) => [b.dataset.pref, b.getAttribute('aria-checked')])),
    );
    assert.deepEqual(checked, expected, JSON.stringify(refuse));
  }
});

test('the development theme switch forces the palette', async (t) => {
  for (const [query, theme] of [
    [{ theme: 'dark' }, 'dark'],
    [{}, null],
  ]) {
    const { page } = await openApp(t, { query });
    await onGate(page);
    assert.equal(
      await page.evaluate(() => document.documentElement.getAttribute('data-theme')),
      theme,
    );
  }
});

test('steps screen: one sign-out and one "Am terminat" at a time, each visibly busy', async (t) => {
  const { page, server } = await openApp(t, { standIn: { unfinished: true }, signedIn: true });
  await h.waitFor(() => page.$('.panel #done'), { message: 'the steps screen' });
  const cases = [
    ['#done', 'GET', '/me', () => page.$eval('#done', (b) => !b.classList.contains('busy'))],
    ['#out', 'POST', '/auth/logout', () => page.$('#email')],
  ];
  for (const [button, method, path, over] of cases) {
    await fault(server, { path, delayMs: 600, times: 1 });
    const before = h.apiRequests(server, method, path).length;
    await page.click(button);
    assert.equal(await page.$eval(button, (b) => b.classList.contains('busy')), true, button);
    await page.click(button);
    await h.waitFor(over, { message: `${button} done` });
    assert.equal(h.apiRequests(server, method, path).length, before + 1, button);
  }
});
