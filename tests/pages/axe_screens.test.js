// axe-core over the five screens, light and dark: no critical or serious violation.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { AxeBuilder } = require('@axe-core/playwright');
const h = require('./harness');
const { openApp, fault, patchState, onGate, onMain } = require('./app_page');

const VIEW = { width: 1040, height: 700 };

async function violations(page) {
  await page.evaluate(() => document.fonts.ready);
  // Let the entry animations end: axe reads colours mid-fade otherwise.
  await page.waitForTimeout(300);
  const { violations: found } = await new AxeBuilder({ page }).analyze();
  return found
    .filter((v) => v.impact === 'critical' || v.impact === 'serious')
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}

for (const scheme of ['light', 'dark']) {
  test(`no critical or serious accessibility fault on any screen, ${scheme}`, async (t) => {
    // The main window, signed in, over a stand-in started with `options` and given `state`.
    const openSeeded = async (options, state) => {
      const server = await h.startStandIn(t, options);
      await patchState(server, state);
      const opened = await openApp(t, {
        server,
        signedIn: true,
        colorScheme: scheme,
        viewport: VIEW,
      });
      return opened.page;
    };
    const screens = [
      [
        'sign-in',
        async () => {
          const { page } = await openApp(t, { colorScheme: scheme, viewport: VIEW });
          await onGate(page);
          return page;
        },
      ],
      [
        'code stage',
        async () => {
          const { page } = await openApp(t, { colorScheme: scheme, viewport: VIEW });
          await onGate(page);
          await page.fill('#email', 'ana.pop@example.com');
          await page.click('#go');
          await h.waitFor(() => page.$('#code'), { message: 'the code stage' });
          return page;
        },
      ],
      [
        'main',
        async () => {
          const { page } = await openApp(t, {
            signedIn: true,
            colorScheme: scheme,
            viewport: VIEW,
          });
          await onMain(page);
          await h.waitFor(() => page.$('#thread img[src]'), { message: 'the chat photo' });
          return page;
        },
      ],
      [
        'account sheet',
        async () => {
          const { page } = await openApp(t, {
            signedIn: true,
            colorScheme: scheme,
            viewport: VIEW,
          });
          await onMain(page);
          await page.click('#me');
          await h.waitFor(() => page.$('.veil .switch'), { message: 'the sheet' });
          // Each switch is named by its row's text.
          for (const name of [
            'Pornește odată cu calculatorul',
            'Notare rapidă cu Ctrl + Alt + Spațiu',
          ]) {
            assert.equal(await page.getByRole('switch', { name, exact: true }).count(), 1, name);
          }
          return page;
        },
      ],
      [
        'a message pending',
        async () => {
          const page = await openSeeded(
            { replyDelayMs: 1e9 },
            { messages: [{ role: 'user', body: 'ciorbă', status: 'pending' }] },
          );
          await h.waitFor(() => page.$('#thread .typing'), { message: 'the typing dots' });
          return page;
        },
      ],
      [
        'failed bubbles',
        async () => {
          const page = await openSeeded(
            { empty: true },
            {
              messages: [
                { role: 'user', body: 'ciorbă de perișoare', status: 'failed' },
                { role: 'user', who: 'Mihai', body: 'și eu', status: 'failed' },
                { role: 'assistant', body: 'Am notat *ciorba*.', status: 'failed' },
              ],
            },
          );
          await h.waitFor(() => page.$('#thread .retry'), { message: 'the failed bubbles' });
          return page;
        },
      ],
      [
        'long thread and meal list',
        async () => {
          const entries = Array.from({ length: 30 }, (_, i) => ({
            name: `Masa ${i}`,
            time: '12:00',
            kcal: 100 + i,
          }));
          const page = await openSeeded(
            { empty: true },
            {
              accounts: [{ day: { entries } }],
              messages: Array.from({ length: 40 }, (_, i) => ({
                role: i % 2 ? 'assistant' : 'user',
                body: `mesajul ${i}`,
              })),
            },
          );
          await h.waitFor(() => page.$$eval('#meals .meal', (m) => m.length === 30), {
            message: 'the long lists',
          });
          for (const list of ['#thread', '#meals']) {
            assert.ok(await page.$eval(list, (l) => l.scrollHeight > l.clientHeight), list);
          }
          return page;
        },
      ],
      [
        'a sign-out in flight',
        async () => {
          const { page, server } = await openApp(t, {
            signedIn: true,
            colorScheme: scheme,
            viewport: VIEW,
          });
          await onMain(page);
          await fault(server, { path: '/auth/logout', delayMs: 20000, times: 1 });
          await page.click('#me');
          await h.waitFor(() => page.$('.veil #out'), { message: 'the sheet' });
          await page.click('#out');
          await h.waitFor(() => page.$('#me.busy'), { message: 'the busy account button' });
          return page;
        },
      ],
      [
        'quick entry',
        async () => {
          const { page, server } = await h.openPage(t, 'quick.html', {
            standIn: { devSignedIn: true },
            colorScheme: scheme,
            viewport: { width: 732, height: 174 },
          });
          await h.waitFor(() => h.devCalls(server, 'quick_size').length >= 2, {
            message: 'the day drawn',
          });
          return page;
        },
      ],
    ];
    // Every screen is looked at before the verdict, so that one report names them all.
    const found = {};
    for (const [name, open] of screens) {
      const page = await open();
      const faults = await violations(page);
      if (faults.length) found[name] = faults;
    }
    assert.deepEqual(found, {});
  });
}
