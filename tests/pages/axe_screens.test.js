// axe-core over the five screens, light and dark: no critical or serious violation.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { AxeBuilder } = require('@axe-core/playwright');
const h = require('./harness');
const { openApp, onGate, onMain } = require('./app_page');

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
    for (const [name, open] of screens) {
      const page = await open();
      assert.deepEqual(await violations(page), [], name);
    }
  });
}
