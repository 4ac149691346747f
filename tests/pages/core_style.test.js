const test = require('node:test');
const assert = require('node:assert/strict');
const { serveUi, pageRoute, launch } = require('./core_harness');

const GATE = `<div class="gate">
  <div class="hero"><div class="brand">Tolvera</div><div class="rings"></div><h1>Jurnalul tău</h1></div>
  <div id="form" class="form"><h2>Tolvera</h2>
    <button class="ghost provider apple" data-via="apple">Continuă cu Apple</button>
    <button class="ghost provider" data-via="google">Continuă cu Google</button>
  </div></div>`;

const MAIN = `<div class="main">
  <aside class="side"><div id="top" class="top"></div>
    <div id="meals" class="meals"><div class="kicker">Mesele de azi<span>3 mese</span></div>
      <div class="meal"><div><b>Ciorbă</b><small>12:30</small></div><em>320 kcal</em></div>
      <div class="meal"><div><b>Măr</b><small>15:00</small></div><em>80 kcal</em></div>
      <div class="meal"><div><b>Paste</b><small>19:10</small></div><em>610 kcal</em></div>
    </div><button id="me" class="me"></button></aside>
  <section id="chat" class="chat"><header><h2>Discuție</h2><span id="date"></span></header>
    <div id="thread" class="thread"><div class="msg assistant">${'Ai notat o ciorbă de perișoare. '.repeat(30)}</div></div>
    <div id="composer" class="composer"></div><div class="dropzone">Lasă poza aici</div>
  </section></div>`;

// The eleven tokens that change with the scheme, with their light and dark values.
const SCHEMED = {
  '--ground': ['#fbf7f1', '#26173a'],
  '--side': ['#f3ece2', '#1d1230'],
  '--ink': ['#2a1a3f', '#f7f1e8'],
  '--soft': ['#5d5270', '#bdb0cb'],
  '--accent': ['#8a4f00', '#f2a541'],
  '--field': ['#fff', '#34224b'],
  '--line': ['#e3d9cc', '#402e56'],
  '--track': ['#e9dfd2', '#3a2850'],
  '--bubble': ['#fff', '#34224b'],
  '--danger': ['#b3261e', '#ff8a80'],
  '--shadow': [
    '0 1px 2px rgba(42,26,63,.06),0 8px 24px rgba(42,26,63,.07)',
    '0 1px 2px rgba(0,0,0,.3),0 8px 24px rgba(0,0,0,.28)',
  ],
};
const FIXED = {
  '--aub': '#33204a',
  '--amber': '#f2a541',
  '--kcal': '#f2a541',
  '--protein': '#ff7d8c',
  '--fiber': '#4fd1ae',
  '--carbs': '#b79cf0',
  '--fat': '#8fb8ff',
};

// The same value however the style sheet spaces it (`0.06` or `.06`, blanks after commas).
const compact = (value) => String(value).replace(/,\s+/g, ',').replace(/\b0\./g, '.');

let server, browser;

test.before(async () => {
  server = await serveUi({ '/t.html': pageRoute() });
  browser = await launch();
});

test.after(async () => {
  await browser.close();
  await server.close();
});

async function open({ scheme = 'light', theme, markup = '', width = 1040, height = 700 } = {}) {
  const page = await browser.newPage({ viewport: { width, height } });
  await page.emulateMedia({ colorScheme: scheme });
  await page.goto(server.base + '/t.html');
  await page.evaluate(
    ([theme, markup]) => {
      if (theme) document.documentElement.dataset.theme = theme;
      document.getElementById('app').innerHTML = markup;
    },
    [theme, markup],
  );
  return page;
}

const tokens = (page) =>
  page.evaluate(
    (names) => {
      const cs = getComputedStyle(document.documentElement);
      return Object.fromEntries(names.map((n) => [n, cs.getPropertyValue(n).trim()]));
    },
    [...Object.keys(SCHEMED), ...Object.keys(FIXED)],
  );

const style = (page, selector, prop, pseudo) =>
  page.evaluate(
    ([s, p, ps]) => getComputedStyle(document.querySelector(s), ps).getPropertyValue(p),
    [selector, prop, pseudo || null],
  );

test('the palette follows the system scheme, and data-theme forces either one', async () => {
  const cases = [
    // [system scheme, data-theme, which values]
    ['light', undefined, 0],
    ['dark', undefined, 1],
    ['dark', 'light', 0],
    ['light', 'dark', 1],
  ];
  for (const [scheme, theme, which] of cases) {
    const page = await open({ scheme, theme });
    const got = await tokens(page);
    for (const [name, values] of Object.entries(SCHEMED)) {
      assert.equal(
        compact(got[name]),
        compact(values[which]),
        `${name} with ${scheme} system, theme ${theme}`,
      );
    }
    for (const [name, value] of Object.entries(FIXED)) assert.equal(got[name], value, name);
    await page.close();
  }
});

test('dark system: the page is aubergine with light text', async () => {
  const page = await open({ scheme: 'dark' });
  assert.equal(await style(page, 'body', 'background-color'), 'rgb(38, 23, 58)');
  assert.equal(await style(page, 'body', 'color'), 'rgb(247, 241, 232)');
  assert.equal(await style(page, 'html', 'color-scheme'), 'light dark');
  await page.close();
});

test('the Apple button follows the system alone, even under a forced palette', async () => {
  const cases = [
    ['dark', 'light', 'rgb(255, 255, 255)', 'rgb(0, 0, 0)'],
    ['light', 'dark', 'rgb(0, 0, 0)', 'rgb(255, 255, 255)'],
    ['dark', undefined, 'rgb(255, 255, 255)', 'rgb(0, 0, 0)'],
  ];
  for (const [scheme, theme, bg, fg] of cases) {
    const page = await open({ scheme, theme, markup: GATE });
    assert.equal(await style(page, '.apple', 'background-color'), bg, `${scheme}/${theme}`);
    assert.equal(await style(page, '.apple', 'color'), fg, `${scheme}/${theme}`);
    await page.close();
  }
});

test('the sign-in hero shows beside the form down to 821 px, not at 820 px', async () => {
  for (const [width, shown] of [
    [880, true],
    [821, true],
    [820, false],
  ]) {
    const page = await open({ markup: GATE, width, height: 600 });
    const hero = await page.evaluate(
      () => document.querySelector('.hero').getBoundingClientRect().width,
    );
    const form = await page.evaluate(() => document.querySelector('.form').getBoundingClientRect());
    if (shown) {
      assert.ok(hero > 0, `hero at ${width}`);
      assert.ok(form.left >= hero - 1 && form.width >= 380 - 1, `form beside the hero at ${width}`);
    } else {
      assert.equal(hero, 0, `hero at ${width}`);
    }
    await page.close();
  }
});

test('meal rules: none above the first meal, one above every later one', async () => {
  const page = await open({ markup: MAIN });
  const widths = await page.evaluate(() =>
    [...document.querySelectorAll('.meal')].map((m) => getComputedStyle(m).borderTopWidth),
  );
  assert.deepEqual(widths, ['0px', '1px', '1px']);
  await page.close();
});

test('a bubble is at most 560 px wide, and at most 78 % of a narrow thread', async () => {
  for (const width of [1400, 880]) {
    const page = await open({ markup: MAIN, width });
    const { bubble, thread } = await page.evaluate(() => {
      const t = document.querySelector('.thread');
      const cs = getComputedStyle(t);
      const inner = t.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
      return {
        bubble: document.querySelector('.msg').getBoundingClientRect().width,
        thread: inner,
      };
    });
    const limit = Math.min(560, 0.78 * thread);
    assert.ok(Math.abs(bubble - limit) < 1, `window ${width}: bubble ${bubble}, limit ${limit}`);
    await page.close();
  }
});

test('the loading spinner shows only while app has class loading', async () => {
  const page = await open();
  assert.equal(await style(page, '#app', 'content', '::after'), 'none');
  await page.evaluate(() => document.getElementById('app').classList.add('loading'));
  assert.equal(await style(page, '#app', 'animation-name', '::after'), 'spin');
  assert.equal(await style(page, '#app', 'width', '::after'), '28px');
  await page.close();
});

test("busy hides the element's own text and turns a spinner in it", async () => {
  const page = await open({ markup: '<button class="amber busy" id="go">Trimite codul</button>' });
  assert.equal(await style(page, '#go', 'color'), 'rgba(0, 0, 0, 0)');
  assert.equal(await style(page, '#go', 'animation-name', '::after'), 'spin');
  assert.equal(await style(page, '#go', 'width', '::after'), '16px');
  await page.close();
});

test('reduced motion: bubbles, dots, the sheet and transitions stand still; spinners slow', async () => {
  const markup =
    MAIN.replace('<div id="composer"', '<div class="typing"><i></i></div><div id="composer"') +
    '<div class="veil"><div class="sheet"><button class="switch"></button></div></div>' +
    '<button class="amber busy" id="go">Trimite codul</button>';
  const still = [
    ['.msg', 'animation-name', 'none'],
    ['.typing i', 'animation-name', 'none'],
    ['.veil', 'animation-name', 'none'],
    ['.sheet', 'animation-name', 'none'],
    ['.switch', 'transition-duration', '0s'],
    ['#go', 'animation-duration', '2.4s', '::after'],
    ['#app', 'animation-duration', '2.4s', '::after'],
  ];
  for (const reducedMotion of ['no-preference', 'reduce']) {
    const page = await open({ markup });
    await page.emulateMedia({ reducedMotion });
    await page.evaluate(() => document.getElementById('app').classList.add('loading'));
    for (const [selector, prop, want, pseudo] of still) {
      const got = await style(page, selector, prop, pseudo);
      if (reducedMotion === 'reduce') assert.equal(got, want, `${selector} ${prop}`);
      else assert.notEqual(got, want, `${selector} ${prop} moves by default`);
    }
    // Still, the typing dots stay visible.
    if (reducedMotion === 'reduce') assert.equal(await style(page, '.typing i', 'opacity'), '0.6');
    await page.close();
  }
});

test('Romanian text loads both subsets of both packaged families', async () => {
  const page = await open({
    markup: '<p>Mâncare ușoară</p><h1 style="font-family: var(--display)">Și țara</h1><b>ăîșț</b>',
  });
  await page.evaluate(() => document.fonts.ready);
  const faces = await page.evaluate(() =>
    [...document.fonts].filter((f) => f.status === 'loaded').map((f) => `${f.family} ${f.weight}`),
  );
  assert.deepEqual(faces.sort(), [
    'Bricolage Grotesque 200 800',
    'Bricolage Grotesque 200 800',
    'Figtree 300 900',
    'Figtree 300 900',
  ]);
  const fetched = server.requests.filter((r) => r.path.startsWith('/fonts/')).map((r) => r.path);
  for (const f of [
    '/fonts/figtree-latin-wght-normal.woff2',
    '/fonts/figtree-latin-ext-wght-normal.woff2',
    '/fonts/bricolage-grotesque-latin-wght-normal.woff2',
    '/fonts/bricolage-grotesque-latin-ext-wght-normal.woff2',
  ]) {
    assert.ok(fetched.includes(f), `${f} fetched`);
  }
  assert.equal(
    await page.evaluate(() => document.fonts.check('800 20px "Bricolage Grotesque"', 'ș')),
    true,
  );
  await page.close();
});
