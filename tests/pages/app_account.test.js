// The account and settings sheet: closing, switches, the web app, signing out
// and deleting the account by e-mailed code.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const {
  openApp,
  fault,
  patchState,
  lastCode,
  devToken,
  text,
  gone,
  onGate,
  onMain,
  PASTED,
  paste,
} = require('./app_page');

async function openSheet(t, opts = {}) {
  const opened = await openApp(t, { signedIn: true, ...opts });
  await onMain(opened.page);
  await opened.page.click('#me');
  await h.waitFor(() => opened.page.$('.veil .sheet .switch'), { message: 'the sheet' });
  return opened;
}

const switches = (page) =>
  page.$$eval('.switch', (s) =>
    Object.fromEntries(s.map((b) => [b.dataset.pref, b.getAttribute('aria-checked')])),
  );

async function toDeletion(page) {
  await page.click('#del');
  await h.waitFor(() => page.$('#mail'), { message: 'the first deletion stage' });
}

async function toCodeStage(page, server) {
  await toDeletion(page);
  await page.click('#mail');
  await h.waitFor(() => page.$('#dcode'), { message: 'the code stage' });
  return lastCode(server, 'ana.pop@example.com', 'delete');
}

test('the sheet shows the account and closes by Escape, the veil and "×" only', async (t) => {
  const { page, server } = await openSheet(t);
  assert.equal(
    await page.$eval('.sheet', (s) =>
      [s.getAttribute('role'), s.getAttribute('aria-label')].join(),
    ),
    'dialog,Cont și setări',
  );
  assert.equal(await text(page, '.head b'), 'Ana');
  assert.equal(await text(page, '.head small'), 'ana.pop@example.com');
  assert.equal(await text(page, '.head .ava'), 'A');
  assert.equal(await page.$eval('.veil', (v) => v.parentElement === document.body), true);
  assert.equal(h.apiRequests(server, 'GET', '/me').length, 2);

  const closers = [
    ['Escape in the main view', async () => page.keyboard.press('Escape')],
    [
      'Escape in the code stage',
      async () => {
        await toCodeStage(page, server);
        await page.keyboard.press('Escape');
      },
    ],
    ['the veil', async () => page.mouse.click(20, 20)],
    ['the close button', async () => page.click('.x')],
  ];
  for (const [how, close] of closers) {
    if (await gone(page, '.veil')) {
      await page.click('#me');
      await h.waitFor(() => page.$('.veil .switch'), { message: 'the sheet again' });
    }
    // A click inside the sheet keeps it.
    await page.click('.sheet h3');
    assert.ok(await page.$('.veil'), how);
    await close();
    assert.ok(await gone(page, '.veil'), how);
  }
  // The key listener went with the sheet: Escape on the main screen throws nothing.
  await page.keyboard.press('Escape');
});

test('an account without a first name or picture', async (t) => {
  const server = await h.startStandIn(t);
  await patchState(server, { accounts: [{ first_name: '', photo_url: '' }] });
  const { page } = await openSheet(t, { server });
  assert.equal(await text(page, '.head b'), 'ana.pop');
  assert.equal(await text(page, '.head .ava'), 'A');
  assert.equal(await text(page, '#me b'), 'ana.pop');

  const pic = await h.startStandIn(t);
  await patchState(pic, {
    accounts: [{ first_name: '<i>Ion</i>', photo_url: pic.url + '/img/icon.png?a="b"' }],
  });
  const other = await openSheet(t, { server: pic });
  assert.equal(await text(other.page, '.head b'), '<i>Ion</i>');
  assert.equal(
    await other.page.$eval('.head .ava img', (i) => [i.getAttribute('src'), i.alt].join('|')),
    pic.url + '/img/icon.png?a="b"|',
  );
  assert.equal(
    await other.page.$eval('#me .ava img', (i) => i.getAttribute('src')),
    pic.url + '/img/icon.png?a="b"',
  );
});

test('the switches move at once and end where the native side says', async (t) => {
  const { page, server } = await openSheet(t, {
    standIn: { prefs: { autostart: false, hotkey: true }, prefsLocked: ['hotkey'] },
  });
  assert.deepEqual(await switches(page), { autostart: 'false', hotkey: 'true' });
  assert.equal(
    await text(page, '.card .row:nth-child(2) > div'),
    'Notare rapidă cu Ctrl + Alt + Spațiu',
  );

  // Held back, the answer shows the switch already moved.
  await page.route('**/__dev/set_pref', async (route) => {
    await new Promise((r) => setTimeout(r, 400));
    await route.continue();
  });
  await page.click('[data-pref="autostart"]');
  assert.equal((await switches(page)).autostart, 'true');
  await h.waitFor(() => h.devCalls(server, 'set_pref').length === 1, { message: 'set_pref' });
  assert.deepEqual(h.devCalls(server, 'set_pref')[0].args, { name: 'autostart', on: true });

  // The hotkey change does not take: it moves, then moves back.
  await page.click('[data-pref="hotkey"]');
  assert.equal((await switches(page)).hotkey, 'false');
  await h.waitFor(
    async () =>
      (await switches(page)).hotkey === 'true' && h.devCalls(server, 'set_pref').length === 2,
    {
      message: 'the hotkey switch moving back',
    },
  );
  assert.equal((await switches(page)).autostart, 'true');
  await page.unroute('**/__dev/set_pref');

  // A refused call leaves the switch where the last answer put it.
  await page.route('**/__dev/set_pref', (route) =>
    route.fulfill({ status: 400, body: 'invalid args' }),
  );
  await page.click('[data-pref="autostart"]');
  await h.waitFor(async () => (await switches(page)).autostart === 'true', {
    message: 'autostart back on',
  });
});

test('"Deschide" opens the web app; the sheet redraws in the account\'s new language', async (t) => {
  const { page, server } = await openApp(t, { signedIn: true });
  await onMain(page);
  await patchState(server, { accounts: [{ locale: 'en' }] });
  await page.click('#me');
  await h.waitFor(
    async () => (await page.$('.veil h3')) && (await text(page, '.veil h3')) === 'On this computer',
    {
      message: 'the English main view',
    },
  );
  assert.equal(await text(page, '#full'), 'Open');
  // The shortcut's label keeps the language the page loaded in.
  assert.equal(
    await text(page, '.card .row:nth-child(2) > div'),
    'Quick entry with Ctrl + Alt + Spațiu',
  );
  assert.equal(await page.evaluate(() => localStorage.getItem('lang')), 'en');
  assert.deepEqual(h.devCalls(server, 'set_lang').pop().args, { lang: 'en' });
  await page.click('#full');
  await h.waitFor(() => h.devCalls(server, 'open_url').length === 1, { message: 'open_url' });
  assert.deepEqual(h.devCalls(server, 'open_url')[0].args, { url: server.url + '/' });
});

test('signing out from the sheet closes it, then tells the service', async (t) => {
  const { page, server } = await openSheet(t);
  // A refresh on its way when the user signs out must not come back in afterwards.
  await fault(server, { path: '/day', delayMs: 700, times: 1 });
  await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await h.waitFor(() => h.apiRequests(server, 'GET', '/day').length === 2, {
    message: 'the delayed /day',
  });
  let closedFirst = null;
  await page.route('**/__dev/api', async (route) => {
    if (JSON.parse(route.request().postData()).path === '/auth/logout')
      closedFirst = await gone(page, '.veil');
    await route.continue();
  });
  await page.click('#out');
  await onGate(page);
  assert.equal(closedFirst, true);
  assert.equal(h.apiRequests(server, 'POST', '/auth/logout').length, 1);
  assert.equal(await devToken(server), null);
  await page.fill('#email', 'typed@example.com');
  const trayCalls = h.devCalls(server, 'tray_update').length;
  await page.waitForTimeout(900);
  assert.equal(h.devCalls(server, 'tray_update').length, trayCalls);
  assert.equal(await page.inputValue('#email'), 'typed@example.com');
  assert.equal(h.devCalls(server, 'set_token').length, 1);
});

test('deletion: the code is asked for, five digits are not enough, letters vanish', async (t) => {
  const { page, server } = await openSheet(t, { standIn: { fixedCode: '999999' } });
  await toDeletion(page);
  assert.equal(await text(page, '.del h2'), 'Ștergerea e definitivă');
  assert.equal(await page.$$eval('.del p', (p) => p.length), 2);

  // "Trimite-mi codul" spins but stays clickable: a second click asks again.
  await fault(server, { path: '/account/delete/code', delayMs: 500, times: 2 });
  await page.click('#mail');
  assert.equal(await page.$eval('#mail', (b) => b.classList.contains('busy') && !b.disabled), true);
  await page.click('#mail');
  await h.waitFor(() => page.$('#dcode'), { message: 'the code stage' });
  await h.waitFor(() => h.apiRequests(server, 'POST', '/account/delete/code').length === 2, {
    message: 'two requests',
  });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'dcode');
  assert.equal(
    await page.$eval('#dcode', (i) => [i.inputMode, i.placeholder].join()),
    'numeric,Codul din email',
  );
  assert.equal(await page.$eval('#kill', (b) => b.disabled), true);
  await page.type('#dcode', 'ab1c2-3 4');
  assert.equal(await page.inputValue('#dcode'), '1234');
  await page.type('#dcode', '5');
  assert.equal(await page.$eval('#kill', (b) => b.disabled), true);
  await page.type('#dcode', '6');
  assert.equal(await page.$eval('#kill', (b) => b.disabled), false);

  // A wrong code: the message, an empty field, the button off again.
  await page.click('#kill');
  await h.waitFor(
    async () => (await page.$('.del .err')) && (await text(page, '.del .err')) !== '',
    { message: 'the error' },
  );
  assert.equal(await text(page, '.del .err'), 'Codul nu e corect sau a expirat.');
  assert.equal(await page.inputValue('#dcode'), '');
  assert.equal(await page.$eval('#kill', (b) => b.disabled), true);
  assert.deepEqual(h.apiRequests(server, 'POST', /^\/account\/delete$/)[0].json, {
    code: '123456',
  });

  // "Înapoi" returns to the main view.
  await page.click('#back');
  await h.waitFor(() => page.$('.veil .switch'), { message: 'the main view' });
});

test('deletion: the right code deletes and signs out without telling the service', async (t) => {
  const { page, server } = await openSheet(t);
  const code = await toCodeStage(page, server);
  await page.type('#dcode', code);
  await page.click('#kill');
  await onGate(page);
  assert.ok(await gone(page, '.veil'));
  assert.deepEqual(h.apiRequests(server, 'POST', /^\/account\/delete$/)[0].json, { code });
  assert.deepEqual(h.apiRequests(server, 'POST', '/auth/logout'), []);
  assert.equal(await devToken(server), null);
  assert.equal(server.state.accounts.has('ana.pop@example.com'), false);
});

test('deletion: a code request that fails shows why on the first stage', async (t) => {
  const { page, server } = await openSheet(t);
  await toDeletion(page);
  for (const [how, message] of [
    [{ drop: true }, 'Nu ajung la Tolvera. Verifică internetul și mai încearcă o dată.'],
    [{ status: 429, json: { message: 'Prea multe încercări.' } }, 'Prea multe încercări.'],
    [{ status: 500, json: {} }, 'Ceva n-a mers. Mai încearcă o dată.'],
  ]) {
    await fault(server, { path: '/account/delete/code', times: 1, ...how });
    await page.click('#mail');
    await h.waitFor(
      async () => (await page.$('#mail')) && (await text(page, '.del .err')) === message,
      { message },
    );
    assert.equal(await page.$eval('#mail', (b) => b.classList.contains('busy')), false);
  }
});

test('a sign-out from elsewhere closes the sheet', async (t) => {
  const { page, server } = await openSheet(t);
  await fault(server, { path: '/day', status: 401, json: { message: 'Sesiune expirată.' } });
  await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
  await onGate(page);
  assert.ok(await gone(page, '.veil'));
});

test('a press in the code field released over the veil keeps the sheet', async (t) => {
  const { page, server } = await openSheet(t);
  await toCodeStage(page, server);
  const r = await page.$eval('#dcode', (e) => e.getBoundingClientRect().toJSON());
  await page.mouse.move(r.x + 10, r.y + r.height / 2);
  await page.mouse.down();
  await page.mouse.move(20, 20);
  await page.mouse.up();
  assert.ok(await page.$('#dcode'));
  // A click that starts on the veil still closes.
  await page.mouse.click(20, 20);
  assert.ok(await gone(page, '.veil'));
});

test('keyboard: the sheet takes the focus, keeps Tab inside, gives it back; one sheet at most', async (t) => {
  const { page, server } = await openApp(t, { signedIn: true });
  await onMain(page);
  await page.focus('#me');
  await page.keyboard.press('Enter');
  await h.waitFor(() => page.$('.veil .switch'), { message: 'the sheet' });
  await h.waitFor(() => h.apiRequests(server, 'GET', '/me').length === 2, {
    message: 'the sheet asking /me',
  });
  const inSheet = () => page.evaluate(() => !!document.activeElement.closest('.sheet'));
  assert.equal(await inSheet(), true);
  await page.evaluate(() => showAccount());
  assert.equal(await page.$$eval('.veil', (v) => v.length), 1);
  for (const key of [...Array(8).fill('Tab'), 'Shift+Tab', 'Shift+Tab']) {
    await page.keyboard.press(key);
    assert.equal(await inSheet(), true, key);
  }
  await page.keyboard.press('Escape');
  assert.ok(await gone(page, '.veil'));
  assert.equal(await page.evaluate(() => document.activeElement.id), 'me');
});

test('deletion: a pasted code keeps its six digits', async (t) => {
  const { page, server, context } = await openSheet(t);
  await toCodeStage(page, server);
  for (const [pasted, code] of PASTED) {
    await page.fill('#dcode', '');
    await paste(page, context, pasted);
    assert.equal(await page.inputValue('#dcode'), code, JSON.stringify(pasted));
    assert.equal(await page.$eval('#kill', (b) => b.disabled), false);
  }
});

test('a late "/me" redraws the sheet with the focus where the user had it', async (t) => {
  for (const where of ['#del', '[data-pref="hotkey"]', '#full']) {
    await t.test(where, async (t) => {
      const { page, server } = await openApp(t, { signedIn: true });
      await onMain(page);
      await fault(server, { path: '/me', delayMs: 700, times: 1 });
      await page.click('#me');
      await h.waitFor(() => page.$('.veil .switch'), { message: 'the sheet' });
      await page.focus(where);
      await page.$eval('#sheet', (b) => (b.firstElementChild.first = true));
      await h.waitFor(() => page.$eval('#sheet', (b) => !b.firstElementChild.first), {
        message: 'the redraw',
      });
      assert.equal(
        await page.evaluate((w) => document.activeElement === document.querySelector(w), where),
        true,
      );
    });
  }
});

test('the sheet is modal; a press on the veil released in the sheet keeps it', async (t) => {
  const { page } = await openSheet(t);
  assert.equal(await page.$eval('.sheet', (s) => s.getAttribute('aria-modal')), 'true');
  assert.equal(await page.$eval('#app', (a) => a.inert), true);
  // Error lines are read out as they come, in the sheet and behind it.
  for (const line of ['#cerr', '.del .err']) {
    if (line === '.del .err') await toDeletion(page);
    assert.equal(await page.$eval(line, (e) => e.getAttribute('role')), 'alert', line);
  }

  const box = await page.$eval('.sheet .head b', (e) => {
    const r = e.getBoundingClientRect();
    return { x: r.x + 5, y: r.y + 5 };
  });
  await page.mouse.move(20, 20);
  await page.mouse.down();
  await page.mouse.move(box.x, box.y, { steps: 4 });
  await page.mouse.up();
  assert.ok(await page.$('.veil'), 'a press outside released inside');
  await page.mouse.move(box.x, box.y);
  await page.mouse.down();
  await page.mouse.move(20, 20, { steps: 4 });
  await page.mouse.up();
  assert.ok(await page.$('.veil'), 'a press inside released outside');

  await page.mouse.click(20, 20);
  assert.ok(await gone(page, '.veil'));
  assert.equal(await page.$eval('#app', (a) => a.inert), false);
});
