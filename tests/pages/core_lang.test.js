const test = require('node:test');
const assert = require('node:assert/strict');
const { loadCore } = require('./core_harness');

test('language choice: stored value, then web view language, then Romanian', () => {
  const cases = [
    // [stored, web view language, expected]
    [undefined, 'ro', 'ro'],
    [undefined, 'ro-RO', 'ro'],
    [undefined, 'RO', 'ro'],
    [undefined, 'en-US', 'en'],
    [undefined, 'de-DE', 'en'],
    [undefined, undefined, 'ro'],
    ['en', 'ro-RO', 'en'],
    ['ro', 'en-US', 'ro'],
    // Anything but the two languages in storage is not a stored choice.
    ['fr', 'en-US', 'en'],
  ];
  for (const [stored, nav, want] of cases) {
    const core = loadCore({ nav, stored: stored ? { lang: stored } : {} });
    assert.equal(core.run('Lang.current'), want, `stored ${stored}, web view ${nav}`);
    assert.equal(core.run('Lang.locale'), want === 'ro' ? 'ro-RO' : 'en-GB');
  }
});

test('writing the language stores only "ro" or "en"', () => {
  const core = loadCore({ nav: 'ro-RO', stored: { lang: 'en' } });
  for (const bad of ['"de"', '""', '"EN"', 'null', 'undefined', '1']) {
    core.run(`Lang.current = ${bad}`);
    assert.equal(core.storage.getItem('lang'), 'en', `after writing ${bad}`);
  }
  core.run('Lang.current = "ro"');
  assert.equal(core.storage.getItem('lang'), 'ro');
  assert.equal(core.run('Lang.current'), 'ro');
});

test('a storage that keeps nothing still keeps the language chosen', () => {
  const cases = [
    // [how the storage fails, storage]
    [
      'writes throw',
      {
        getItem: () => null,
        setItem: () => {
          throw new Error('QuotaExceededError');
        },
      },
    ],
    ['writes are lost', { getItem: () => null, setItem: () => {} }],
  ];
  for (const [name, storage] of cases) {
    const core = loadCore({ nav: 'en-US' });
    core.ctx.localStorage = storage;
    core.run('Lang.current = "ro"');
    assert.equal(core.run('Lang.current'), 'ro', name);
    assert.equal(core.run('T("Trimite")'), 'Trimite', name);
  }
});

test('each read goes to storage afresh', () => {
  const core = loadCore({ nav: 'ro-RO' });
  assert.equal(core.run('T("Trimite")'), 'Trimite');
  core.storage.setItem('lang', 'en'); // as the other page would
  assert.equal(core.run('Lang.current'), 'en');
  assert.equal(core.run('T("Trimite")'), 'Send');
});

test('HOTKEY keeps the language of the moment the script loaded', () => {
  const ro = loadCore({ nav: 'ro-RO' });
  assert.equal(ro.run('HOTKEY'), 'Ctrl + Alt + Spațiu');
  ro.run('Lang.current = "en"');
  assert.equal(ro.run('HOTKEY'), 'Ctrl + Alt + Spațiu');
  assert.equal(loadCore({ nav: 'ro', stored: { lang: 'en' } }).run('HOTKEY'), 'Ctrl + Alt + Space');
});

test('T looks up English and fills placeholders in order', () => {
  const en = loadCore({ stored: { lang: 'en' } });
  const ro = loadCore({ stored: { lang: 'ro' } });
  const cases = [
    // [core, call, expected]
    [ro, 'T("Mai ai %@ kcal", 350)', 'Mai ai 350 kcal'],
    [en, 'T("Mai ai %@ kcal", 350)', '350 kcal left'],
    [en, 'T("Un text fără rând", 1)', 'Un text fără rând'],
    [en, 'T("%@ mese", 2, 3, 4)', '2 meals'],
    [ro, 'T("%@ și %@ și %@", "a")', 'a și %@ și %@'],
    [ro, 'T("%@ și %@", "$& $1 &amp;", "x")', '$& $1 &amp; și x'],
    // An inserted "%@" is text, not a placeholder for the next argument.
    [ro, 'T("%@ și %@", "%@", "x")', '%@ și x'],
    [ro, 'T("%@ kcal", 2.5)', '2.5 kcal'],
    [en, 'T("constructor")', 'constructor'],
  ];
  for (const [core, expr, want] of cases) assert.equal(core.run(expr), want, expr);
});

test('the English table has its 70 rows, keyed in proper Romanian', () => {
  const core = loadCore();
  const keys = core.json('Object.keys(EN)');
  assert.equal(keys.length, 70);
  for (const k of keys) {
    assert.doesNotMatch(k, /[şŞţŢ]/, `cedilla letter in ${k}`);
    assert.doesNotMatch(k, /\.\.\./, `three dots in ${k}`);
  }
  assert.equal(core.run('EN["Asistenta scrie…"]'), 'The assistant is typing…');
  assert.equal(core.run('EN["Carbohidrați"]'), 'Carbs');
});
