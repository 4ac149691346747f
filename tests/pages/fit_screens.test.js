// Screenshots at the window's smallest and usual sizes, light and dark, with
// what they must show: the legend inside its column with its values on one
// edge, the thread still at its bottom after a resize, the hero heading clear
// of the rings, spinners and off switches that show on the dark ground, and
// one spinner on the busy quick card.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const h = require('./harness');
const { openApp, fault, patchState, onGate, onMain } = require('./app_page');

const SIZES = [
  { width: 880, height: 600 },
  { width: 1040, height: 700 },
];

async function settle(page) {
  await page.evaluate(() => document.fonts.ready);
  await page.waitForTimeout(300);
}

const shot = (page, name) => h.screenshot(page, name, { animations: 'disabled' });

// Contrast ratio of two CSS colours in the page, the first laid over the second.
function contrast(page, fg, bg) {
  return page.evaluate(
    ([a, b]) => {
      const rgba = (c) => c.match(/[\d.]+/g).map(Number);
      const [br, bgc, bb] = rgba(b);
      const [fr, fgc, fb, fa = 1] = rgba(a);
      const over = [fr * fa + br * (1 - fa), fgc * fa + bgc * (1 - fa), fb * fa + bb * (1 - fa)];
      const lum = (c) =>
        c
          .map((v) => v / 255)
          .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
          .reduce((s, v, i) => s + v * [0.2126, 0.7152, 0.0722][i], 0);
      const [l1, l2] = [lum(over), lum([br, bgc, bb])].sort((x, y) => y - x);
      return (l1 + 0.05) / (l2 + 0.05);
    },
    [fg, bg],
  );
}

for (const view of SIZES) {
  for (const scheme of ['light', 'dark']) {
    const tag = `${view.width}x${view.height}-${scheme}`;

    test(`main screen and sheet at ${tag}`, async (t) => {
      const server = await h.startStandIn(t, { locale: 'en' });
      await patchState(server, { accounts: [{ day: { kcal: 2150, target_kcal: 2500 } }] });
      // Opened at the other size, then resized to this one.
      const other = SIZES.find((s) => s !== view);
      const { page, errors } = await openApp(t, {
        server,
        signedIn: true,
        colorScheme: scheme,
        viewport: other,
      });
      await onMain(page);
      await h.waitFor(() => page.$('#thread img[src]'), { message: 'the chat photo' });
      await settle(page);
      await page.setViewportSize(view);
      await settle(page);

      const look = await page.evaluate(() => {
        const th = document.getElementById('thread');
        const rows = [...document.querySelectorAll('.legend > div')];
        return {
          over: rows.map((r) => r.scrollWidth - r.clientWidth),
          // An ordinary day's figures are never cut.
          cut: [...document.querySelectorAll('.legend strong, .legend small, .bar b, .meal em')]
            .filter((e) => e.scrollWidth > e.clientWidth)
            .map((e) => e.textContent),
          legendRight: document.querySelector('.legend').getBoundingClientRect().right,
          topRight: document.getElementById('top').getBoundingClientRect().right - 24,
          values: rows.map((r) =>
            Math.round(r.querySelector('strong').getBoundingClientRect().right),
          ),
          targets: rows.map((r) =>
            Math.round(r.querySelector('small').getBoundingClientRect().right),
          ),
          gap: th.scrollHeight - th.scrollTop - th.clientHeight,
        };
      });
      assert.deepEqual(look.over, [0, 0, 0], 'legend rows overflow');
      assert.deepEqual(look.cut, []);
      assert.ok(look.legendRight <= look.topRight + 0.5, JSON.stringify(look));
      assert.equal(new Set(look.values).size, 1, `values ${look.values}`);
      assert.equal(new Set(look.targets).size, 1, `targets ${look.targets}`);
      assert.ok(look.gap < 1, `${look.gap} px below the thread's view`);
      await shot(page, `fit-main-${tag}`);

      await page.click('#me');
      await h.waitFor(() => page.$('.veil .switch[aria-checked="false"]'), {
        message: 'the sheet',
      });
      await settle(page);
      const off = await page.$eval('.switch[aria-checked="false"]', (s) => [
        getComputedStyle(s).backgroundColor,
        getComputedStyle(s.closest('.card')).backgroundColor,
      ]);
      assert.ok((await contrast(page, ...off)) >= 1.3, `off switch ${off}`);
      await shot(page, `fit-sheet-${tag}`);

      // Signing out on a slow service: the account button spins, visibly on either ground.
      await fault(server, { path: '/auth/logout', hang: true });
      await page.click('#out');
      await h.waitFor(() => page.$('#me.busy'), { message: 'the busy account button' });
      await settle(page);
      const spin = await page.$eval('#me', (b) => [
        getComputedStyle(b, '::after').borderTopColor,
        getComputedStyle(b.closest('.side')).backgroundColor,
      ]);
      assert.ok((await contrast(page, ...spin)) >= 3, `spinner ${spin}`);
      await shot(page, `fit-signing-out-${tag}`);
      assert.deepEqual(errors, []);
    });

    test(`sign-in screen at ${tag}`, async (t) => {
      const { page, errors } = await openApp(t, {
        colorScheme: scheme,
        viewport: view,
        storage: { lang: 'en' },
      });
      await onGate(page);
      await settle(page);
      const [rings, heading] = await Promise.all(
        ['.hero .rings svg', '.hero h1'].map((s) =>
          page.$eval(s, (e) => e.getBoundingClientRect().toJSON()),
        ),
      );
      assert.ok(
        heading.top >= rings.bottom,
        `heading at ${heading.top}, rings down to ${rings.bottom}`,
      );
      await shot(page, `fit-gate-${tag}`);
      assert.deepEqual(errors, []);
    });
  }
}

for (const scheme of ['light', 'dark']) {
  test(`the busy quick card shows its line and one spinner, ${scheme}`, async (t) => {
    const { server, page, errors } = await h.openPage(t, 'quick.html', {
      standIn: { devSignedIn: true, replyDelayMs: 1e9 },
      colorScheme: scheme,
      viewport: { width: 732, height: 174 },
    });
    await h.waitFor(() => h.devCalls(server, 'quick_size').length >= 2, {
      message: 'the day drawn',
    });
    await page.fill('#text', 'o ciorbă de perișoare');
    await page.press('#text', 'Enter');
    await h.waitFor(() => page.$('#q.busy'), { message: 'the busy card' });
    await settle(page);
    const look = await page.evaluate(() => {
      const q = document.getElementById('q');
      return {
        cardSpinner: getComputedStyle(q, '::after').content,
        rowSpinner: getComputedStyle(q.querySelector('.spin')).display,
        ink: getComputedStyle(q).color,
      };
    });
    assert.deepEqual([look.cardSpinner, look.rowSpinner], ['none', 'block']);
    assert.notEqual(look.ink, 'rgba(0, 0, 0, 0)');
    await shot(page, `fit-quick-busy-${scheme}`);
    assert.deepEqual(errors, []);
  });
}

for (const scheme of ['light', 'dark']) {
  test(`ten-digit figures stay in their boxes; the meal heading covers the list's top, ${scheme}`, async (t) => {
    const server = await h.startStandIn(t);
    const big = 1234567890;
    const grams = { protein: big, fiber: big, carbs: big, fat: big };
    const entries = Array.from({ length: 20 }, (_, i) => ({
      name: `Ciorbă de perișoare ${i}`,
      time: '12:30',
      kcal: big,
    }));
    await patchState(server, {
      accounts: [
        { day: { kcal: big, target_kcal: 2 * big, macros: grams, targets: grams, entries } },
      ],
    });
    const { page, errors } = await openApp(t, {
      server,
      signedIn: true,
      colorScheme: scheme,
      viewport: SIZES[0],
    });
    await h.waitFor(() => page.$$eval('#meals .meal', (m) => m.length === 20), {
      message: 'the meals',
    });
    await settle(page);
    const spilled = await page.evaluate(() => {
      const side = document.querySelector('.side');
      const edge = side.getBoundingClientRect().right;
      const out = [...side.querySelectorAll('*')]
        .filter((e) => e.getBoundingClientRect().right > edge + 0.5)
        .map((e) => e.tagName.toLowerCase() + (e.className ? '.' + e.className : ''));
      if (side.scrollWidth > side.clientWidth) out.push('the column scrolls sideways');
      return out;
    });
    assert.deepEqual(spilled, []);

    // Scrolled, no meal shows between the list's top edge and its heading.
    await page.$eval('#meals', (m) => (m.scrollTop = 40));
    await settle(page);
    const above = await page.evaluate(() => {
      const meals = document.getElementById('meals').getBoundingClientRect();
      const hits = [];
      for (let y = meals.top + 0.5; y < meals.top + 8; y += 1) {
        for (const x of [meals.left + 30, meals.right - 30]) {
          const e = document.elementFromPoint(x, y);
          if (e && e.closest('.meal')) hits.push(Math.round(y - meals.top));
        }
      }
      return hits;
    });
    assert.deepEqual(above, []);
    await shot(page, `fit-long-figures-${scheme}`);
    assert.deepEqual(errors, []);
  });
}
