// Screenshots of the quick entry with an answer, light and dark; the card
// must sit inside the window height it asked for, on its scheme's ground.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { screenshot } = require('./harness');
const { openShellPage, argsOf, settled, tick, waitFor } = require('./fake_shell');

const GROUND = { light: 'rgb(251, 247, 241)', dark: 'rgb(38, 23, 58)' };

for (const scheme of ['light', 'dark']) {
  test(`the quick entry with an answer, ${scheme}`, async (t) => {
    const { server, page, errors } = await openShellPage(t, 'quick.html', {
      standIn: { devSignedIn: true, replyDelayMs: 0 },
      clock: true,
      colorScheme: scheme,
      viewport: { width: 732, height: 174 },
    });
    await waitFor(() => argsOf(server, 'quick_size').length >= 2, { message: 'day drawn' });
    await page.fill('#text', 'un castron de ciorbă de fasole cu smântână');
    await page.press('#text', 'Enter');
    await settled(page, 'chat_send');
    const polls = async () =>
      server.requests.filter((r) => r.path.startsWith('/api/v1/chat/since/')).length;
    await tick(page, 2000, polls, 1, 'first poll');
    await waitFor(
      () => page.evaluate(() => stage === 'done' && !document.getElementById('text').disabled),
      {
        message: 'answer shown',
      },
    );
    await page.evaluate(() => document.fonts.ready);

    // The window takes the height the page asked for (the native side clamps it to 140…564).
    const asked = argsOf(server, 'quick_size').at(-1).height;
    await page.setViewportSize({ width: 732, height: Math.min(564, Math.max(140, asked)) });
    const box = await page.evaluate(() => {
      const r = document.getElementById('q').getBoundingClientRect();
      return {
        left: r.left,
        right: r.right,
        bottom: r.bottom,
        ground: getComputedStyle(document.getElementById('q')).backgroundColor,
        page: getComputedStyle(document.body).backgroundColor,
      };
    });
    assert.deepEqual([box.left, box.right], [40, 692]);
    assert.ok(box.bottom + 46 <= asked, `${box.bottom} + 46 <= ${asked}`);
    assert.equal(box.ground, GROUND[scheme]);
    assert.equal(box.page, 'rgba(0, 0, 0, 0)');
    await screenshot(page, `quick-answer-${scheme}`, { omitBackground: true });
    assert.deepEqual(errors, []);
  });
}
