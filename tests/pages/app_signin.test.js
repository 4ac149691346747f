// The sign-in screen: e-mail and code stages, the demo account, browser sign-in.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const { openApp, fault, devToken, text, onGate, onMain, PASTED, paste } = require('./app_page');

const EMAIL = 'ana.pop@example.com';

async function toCodeStage(t, standIn = {}) {
  const opened = await openApp(t, {
    standIn: { fixedCode: '246810', deviceName: 'laptop-ana', ...standIn },
  });
  await onGate(opened.page);
  await opened.page.fill('#email', '  ' + EMAIL + ' ');
  await opened.page.press('#email', 'Enter');
  await h.waitFor(() => opened.page.$('#code'), { message: 'the code stage' });
  return opened;
}

const codeRequests = (server) => h.apiRequests(server, 'POST', '/auth/code');

test('the e-mail stage sends the trimmed address, with the language', async (t) => {
  const { page, server } = await openApp(t);
  await onGate(page);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'email');
  assert.equal(
    await page.$eval('#email', (e) => [e.type, e.autocomplete, e.spellcheck].join()),
    'email,username,false',
  );

  // Only spaces: nothing goes out.
  await page.fill('#email', '   ');
  await page.click('#go');
  await page.press('#email', 'Enter');
  assert.deepEqual(h.apiRequests(server, 'POST', '/auth/email'), []);

  // No "@": sent all the same; the service's message shows, the field keeps it.
  await page.fill('#email', 'ana');
  await page.click('#go');
  await h.waitFor(async () => (await text(page, '#err')) !== '', { message: 'an error' });
  assert.deepEqual(h.apiRequests(server, 'POST', '/auth/email')[0].json, {
    email: 'ana',
    locale: 'ro',
  });
  assert.equal(await text(page, '#err'), 'Adresa de email nu pare corectă.');
  assert.equal(await page.inputValue('#email'), 'ana');
  assert.equal(await page.$eval('#go', (b) => b.classList.contains('busy')), false);

  // No answer: the general no-network text.
  await fault(server, { path: '/auth/email', drop: true, times: 1 });
  await page.click('#go');
  await h.waitFor(async () => (await text(page, '#err')).startsWith('Nu ajung'), {
    message: 'the network text',
  });
  assert.equal(
    await text(page, '#err'),
    'Nu ajung la Tolvera. Verifică internetul și mai încearcă o dată.',
  );
});

test('the e-mail stage keeps a second submission out while one is on its way', async (t) => {
  const { page, server } = await openApp(t);
  await onGate(page);
  await fault(server, { path: '/auth/email', delayMs: 600 });
  await page.fill('#email', EMAIL);
  await page.click('#go');
  assert.equal(await page.$eval('#go', (b) => b.classList.contains('busy')), true);
  await page.press('#email', 'Enter');
  await page.click('#go');
  await h.waitFor(() => page.$('#code'), { message: 'the code stage' });
  assert.equal(h.apiRequests(server, 'POST', '/auth/email').length, 1);
});

test('the code field keeps digits only, at most six, and the sixth submits', async (t) => {
  const { page, server } = await toCodeStage(t);
  assert.equal(await text(page, '#form p'), `Am trimis un cod de 6 cifre la ${EMAIL}.`);
  assert.equal(await page.evaluate(() => document.activeElement.id), 'code');

  await page.type('#code', '2a4-6 8');
  assert.equal(await page.inputValue('#code'), '2468');
  await page.press('#code', 'Enter');
  await page.click('#go');
  assert.deepEqual(codeRequests(server), []);

  await page.press('#code', 'End');
  await page.type('#code', '1');
  assert.equal(await page.inputValue('#code'), '24681');
  await page.press('#code', 'Enter');
  assert.deepEqual(codeRequests(server), []);

  await page.type('#code', '0');
  await onMain(page);
  assert.equal(codeRequests(server).length, 1);
  assert.deepEqual(codeRequests(server)[0].json, {
    code: '246810',
    device: 'laptop-ana',
    email: EMAIL,
  });
  const token = h.devCalls(server, 'set_token').pop().args.token;
  assert.ok(token && token === (await devToken(server)));
  // The window comes to the front after an e-mail sign-in as well.
  assert.equal(h.devCalls(server, 'show_main').length, 1);
});

test('a pasted code longer than six digits is cut and submitted once', async (t) => {
  const { page, server } = await toCodeStage(t);
  // The page's own cut, where the field's length limit does not apply.
  await page.$eval('#code', (e) => {
    e.removeAttribute('maxlength');
    e.value = '24 68 10 99';
    e.dispatchEvent(new Event('input', { bubbles: true }));
  });
  await onMain(page);
  assert.equal(codeRequests(server).length, 1);
  assert.equal(codeRequests(server)[0].json.code, '246810');
});

test('a wrong code shows the message and selects the field; one request per submission', async (t) => {
  const { page, server } = await toCodeStage(t);
  await fault(server, { path: '/auth/code', delayMs: 500, times: 1 });
  await page.type('#code', '11111');
  await page.type('#code', '1');
  await page.press('#code', 'Enter');
  await page.click('#go');
  await h.waitFor(async () => (await text(page, '#err')) !== '', { message: 'the error' });
  assert.equal(codeRequests(server).length, 1);
  assert.equal(await text(page, '#err'), 'Codul nu e corect sau a expirat.');
  assert.equal(await page.$eval('#go', (b) => b.classList.contains('busy')), false);
  const sel = await page.$eval('#code', (e) => [
    document.activeElement === e,
    e.selectionStart,
    e.selectionEnd,
  ]);
  assert.deepEqual(sel, [true, 0, 6]);

  // Typing replaces the selected code; the right one signs in.
  await page.keyboard.type('246810');
  await onMain(page);
  assert.deepEqual(
    codeRequests(server).map((r) => r.json.code),
    ['111111', '246810'],
  );
});

test('"Alt email" goes back to an empty e-mail stage', async (t) => {
  const { page } = await toCodeStage(t);
  await page.type('#code', '1');
  await page.click('#other');
  await onGate(page);
  assert.equal(await page.inputValue('#email'), '');
  assert.equal(await text(page, '#err'), '');
});

test("a demo account signs in with the build's code, without a code stage", async (t) => {
  const { page, server } = await openApp(t, {
    standIn: { demoCode: '424242', deviceName: 'pc-demo' },
  });
  await onGate(page);
  await page.fill('#email', 'demo@tolvera.ro');
  await page.click('#go');
  await onMain(page);
  assert.deepEqual(codeRequests(server)[0].json, {
    code: '424242',
    device: 'pc-demo',
    email: 'demo@tolvera.ro',
  });
  assert.equal(await text(page, '#me b'), 'Demo');
});

test('only a boolean true "demo" skips the code stage', async (t) => {
  for (const answer of [{ demo: 'true' }, { demo: false }, {}, { demo: 1 }]) {
    const { page, server } = await openApp(t);
    await onGate(page);
    await fault(server, { path: '/auth/email', status: 200, json: answer });
    await page.fill('#email', EMAIL);
    await page.click('#go');
    await h.waitFor(() => page.$('#code'), {
      message: `the code stage for ${JSON.stringify(answer)}`,
    });
    assert.deepEqual(codeRequests(server), []);
  }
});

test('a demo sign-in the service refuses shows its message on the e-mail stage', async (t) => {
  const { page, server } = await openApp(t);
  await onGate(page);
  await fault(server, {
    path: '/auth/code',
    status: 429,
    json: { message: 'Prea multe încercări.' },
  });
  await page.fill('#email', 'demo@tolvera.ro');
  await page.click('#go');
  await h.waitFor(async () => (await text(page, '#err')) !== '', { message: 'the error' });
  assert.equal(await text(page, '#err'), 'Prea multe încercări.');
  assert.ok(await page.$('#email'));
  assert.equal(await page.$eval('#go', (b) => b.classList.contains('busy')), false);
});

test('browser sign-in: "Renunță" only asks the waiting sign-in to end', async (t) => {
  const { page, server } = await openApp(t, { standIn: { webSignIn: 'wait' } });
  await onGate(page);
  // The cancel command answers but the wait goes on: the screen must not move.
  await page.route('**/__dev/cancel_sign_in', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: 'null' }),
  );
  await page.click('[data-via="google"]');
  await h.waitFor(() => page.$('#cancel'), { message: 'the browser stage' });
  assert.deepEqual(h.devCalls(server, 'web_sign_in')[0].args, { via: 'google' });
  assert.equal(await text(page, '#form p'), 'Termină intrarea în browser, apoi revino aici.');
  await page.click('#cancel');
  await page.waitForTimeout(300);
  assert.ok(await page.$('#cancel'));

  // Now the wait ends: back at the e-mail stage without an error.
  await page.unroute('**/__dev/cancel_sign_in');
  await page.click('#cancel');
  await onGate(page);
  assert.equal(await text(page, '#err'), '');
});

test('browser sign-in outcomes', async (t) => {
  const cases = [
    ['cancel', 'apple', ''],
    ['fail', 'google', 'Intrarea nu a mers. Mai încearcă o dată.'],
  ];
  for (const [mode, via, error] of cases) {
    const { page, server } = await openApp(t, { standIn: { webSignIn: mode } });
    await onGate(page);
    await page.click(`[data-via="${via}"]`);
    await h.waitFor(() => h.devCalls(server, 'web_sign_in').length === 1, {
      message: 'web_sign_in',
    });
    await h.waitFor(async () => (await page.$('#email')) && (await text(page, '#err')) === error, {
      message: `the e-mail stage after ${mode}`,
    });
  }

  // A handoff the service refuses ends like any failure, never with its message.
  const refused = await openApp(t, { standIn: { webSignIn: 'auto' } });
  await onGate(refused.page);
  await fault(refused.server, { path: '/auth/handoff', status: 422, json: { message: 'Nu.' } });
  await refused.page.click('[data-via="apple"]');
  await h.waitFor(
    async () => (await refused.page.$('#email')) && (await text(refused.page, '#err')) !== '',
    {
      message: 'the refused handoff',
    },
  );
  assert.equal(await text(refused.page, '#err'), 'Intrarea nu a mers. Mai încearcă o dată.');

  const done = await openApp(t, { standIn: { webSignIn: 'auto' } });
  await onGate(done.page);
  await done.page.click('[data-via="apple"]');
  await onMain(done.page);
  assert.ok(await devToken(done.server));
});

test('a late e-mail answer for a stage the user has left is dropped', async (t) => {
  const { page, server } = await openApp(t, { standIn: { webSignIn: 'wait' } });
  await onGate(page);
  await fault(server, { path: '/auth/email', delayMs: 500, times: 1 });
  const answered = page.waitForResponse(
    (r) => r.url().endsWith('/__dev/api') && r.request().postDataJSON().path === '/auth/email',
  );
  await page.fill('#email', EMAIL);
  await page.click('#go');
  await page.click('[data-via="google"]');
  await answered;
  await page.evaluate(() => 0);
  assert.ok(await page.$('#cancel'));
  assert.equal(await page.$('#code'), null);
});

test('a token the native side cannot store stops the spinner and keeps the stage', async (t) => {
  const broken = {
    ro: 'Ceva n-a mers. Mai încearcă o dată.',
    en: 'Something went wrong. Please try again.',
  };
  const stages = [
    [
      'code stage',
      'ro',
      { fixedCode: '246810' },
      async (page) => {
        await page.fill('#email', EMAIL);
        await page.click('#go');
        await h.waitFor(() => page.$('#code'), { message: 'the code stage' });
        await page.type('#code', '246810');
      },
      '#code',
    ],
    [
      'demo account',
      'en',
      {},
      async (page) => {
        await page.fill('#email', 'demo@tolvera.ro');
        await page.click('#go');
      },
      '#email',
    ],
    [
      'browser stage',
      'ro',
      { webSignIn: 'auto' },
      (page) => page.click('[data-via="google"]'),
      '#email',
    ],
  ];
  for (const [name, lang, standIn, act, stays] of stages) {
    await t.test(name, async (t) => {
      const { page, server, errors } = await openApp(t, {
        standIn,
        shell: true,
        refuse: ['set_token'],
        storage: { lang },
      });
      await onGate(page);
      await act(page);
      await h.waitFor(async () => (await page.$('#err')) && (await text(page, '#err')) !== '', {
        message: 'the error line',
      });
      assert.equal(await text(page, '#err'), broken[lang]);
      assert.equal(await page.$eval('#err', (e) => e.getAttribute('role')), 'alert');
      assert.ok(await page.$(stays), `still on the ${name}`);
      assert.equal(await page.$eval('#go', (b) => b.classList.contains('busy')), false);
      assert.equal(await devToken(server), null);
      assert.equal(h.devCalls(server, 'show_main').length, 0);
      assert.deepEqual(errors, []);
    });
  }
});

test('a pasted code keeps its six digits and submits', async (t) => {
  for (const [pasted, code] of PASTED) {
    await t.test(JSON.stringify(pasted), async (t) => {
      const { page, server, context } = await toCodeStage(t, { fixedCode: code });
      await paste(page, context, pasted);
      await onMain(page);
      assert.deepEqual(
        codeRequests(server).map((r) => r.json.code),
        [code],
      );
    });
  }
});
