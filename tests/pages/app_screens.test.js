// Screenshots of the main page's screens in both colour schemes, into
// build/screenshots/, with a check that each screen drew without page errors.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const { openApp, onGate, onMain } = require('./app_page');

const VIEW = { width: 1040, height: 700 };

async function settle(page) {
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(50);
}

const shot = (page, name) => h.screenshot(page, name, { animations: 'disabled' });

for (const scheme of ['light', 'dark']) {
  test(`sign-in screen, ${scheme}`, async (t) => {
    const { page, errors } = await openApp(t, { colorScheme: scheme, viewport: VIEW });
    await onGate(page);
    await settle(page);
    await shot(page, `app_gate_${scheme}`);
    // The hero sits beside the form at the window's usual size.
    const [hero, form] = await Promise.all(
      ['.hero', '#form'].map((s) => page.$eval(s, (e) => e.getBoundingClientRect().toJSON())),
    );
    assert.ok(hero.width > 300 && form.left >= hero.right - 1, JSON.stringify({ hero, form }));
    assert.deepEqual(errors, []);
  });

  test(`main screen and account sheet, ${scheme}`, async (t) => {
    const { page, errors } = await openApp(t, {
      signedIn: true,
      colorScheme: scheme,
      viewport: VIEW,
    });
    await onMain(page);
    await h.waitFor(() => page.$('.meal'), { message: 'the meals' });
    await h.waitFor(() => page.$('#thread img[src]'), { message: 'the chat photo' });
    await settle(page);
    await shot(page, `app_main_${scheme}`);

    await page.click('#me');
    await h.waitFor(() => page.$('.veil .switch'), { message: 'the sheet' });
    await settle(page);
    await shot(page, `app_sheet_${scheme}`);
    const sheet = await page.$eval('.sheet', (e) => e.getBoundingClientRect().toJSON());
    assert.ok(
      sheet.top >= 0 && sheet.bottom <= VIEW.height && sheet.left > 0 && sheet.right < VIEW.width,
      JSON.stringify(sheet),
    );

    await page.click('#del');
    await h.waitFor(() => page.$('#mail'), { message: 'the first deletion stage' });
    await settle(page);
    await shot(page, `app_delete_${scheme}`);

    await page.click('#mail');
    await h.waitFor(() => page.$('#dcode'), { message: 'the code stage' });
    await page.type('#dcode', '12');
    await settle(page);
    await shot(page, `app_delete_code_${scheme}`);
    assert.deepEqual(errors, []);
  });
}
