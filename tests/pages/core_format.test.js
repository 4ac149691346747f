const test = require('node:test');
const assert = require('node:assert/strict');
const { loadCore } = require('./core_harness');

const ro = () => loadCore({ stored: { lang: 'ro' } });
const en = () => loadCore({ stored: { lang: 'en' } });

function withTZ(tz, fn) {
  const old = process.env.TZ;
  process.env.TZ = tz;
  try {
    return fn();
  } finally {
    if (old === undefined) delete process.env.TZ;
    else process.env.TZ = old;
  }
}

test('Fmt.int rounds halves up, then groups digits in the locale', () => {
  const cases = [
    [ro, 2.5, '3'],
    [ro, -2.5, '-2'],
    [ro, 1234.5, '1.235'],
    [en, 1234.5, '1,235'],
    [en, 12345678, '12,345,678'],
    [ro, -0.4, '0'],
    [en, -1500.6, '-1,501'],
  ];
  for (const [make, n, want] of cases) assert.equal(make().run(`Fmt.int(${n})`), want, String(n));
});

test('Fmt dates: local day of a moment, weekday of a calendar date, time as written', () => {
  withTZ('Europe/Bucharest', () => {
    assert.equal(ro().run('Fmt.day("2024-05-01T22:30:00Z")'), '2 mai');
    assert.equal(en().run('Fmt.day("2024-05-01T22:30:00Z")'), '2 May');
  });
  // No time zone may move a calendar date to the day before or after.
  for (const tz of ['Pacific/Kiritimati', 'Pacific/Pago_Pago', 'UTC']) {
    withTZ(tz, () => {
      assert.equal(ro().run('Fmt.weekday("2024-05-01")'), 'miercuri, 1 mai', tz);
      assert.equal(en().run('Fmt.weekday("2024-05-01")'), 'Wednesday 1 May', tz);
    });
  }
  withTZ('Pacific/Kiritimati', () => {
    assert.equal(ro().run('Fmt.time("2024-05-01T08:05:59+03:00")'), '08:05');
  });
});

test('rich escapes markup and bolds single-asterisk runs', () => {
  const core = ro();
  const cases = [
    ['Ai mâncat *200 g* de orez', 'Ai mâncat <b>200 g</b> de orez'],
    ['**cuvânt**', '*<b>cuvânt</b>*'],
    ['*a\nb*', '*a\nb*'],
    ['un * singur', 'un * singur'],
    ['1*2*3', '1<b>2</b>3'],
    ['*a* și *b*', '<b>a</b> și <b>b</b>'],
    ['<b>x</b> & "y"', '&lt;b&gt;x&lt;/b&gt; &amp; "y"'],
    ['*<i>*', '<b>&lt;i&gt;</b>'],
    ['rând\nnou', 'rând\nnou'],
  ];
  for (const [input, want] of cases) {
    assert.equal(core.run(`rich(${JSON.stringify(input)})`), want, input);
  }
});

test('share is value over target clamped to 0..1, else 0', () => {
  const core = ro();
  const cases = [
    ['50, 0', 0],
    ['null, 100', 0],
    ['undefined, 100', 0],
    ['50, null', 0],
    ['150, 100', 1],
    ['-5, 100', 0],
    ['25, 100', 0.25],
    ['50, -10', 0],
    ['"50", 100', 0],
    ['50, "100"', 0],
    ['NaN, 100', 0],
    ['50, Infinity', 0],
  ];
  for (const [args, want] of cases) assert.equal(core.run(`share(${args})`), want, args);
});

function circles(svg) {
  return [...svg.matchAll(/<circle ([^>]*)\/>/g)].map((m) =>
    Object.fromEntries([...m[1].matchAll(/([\w-]+)="([^"]*)"/g)].map((a) => [a[1], a[2]])),
  );
}

test('ringsSVG: geometry of the tracks and arcs', () => {
  const core = ro();
  const svg = core.run('ringsSVG([0.5, 0.25, 1], 118)');
  assert.match(svg, /^<svg viewBox="0 0 118 118" width="118" height="118" aria-hidden="true">/);
  assert.match(svg, /<\/svg>$/);
  const c = circles(svg);
  assert.equal(c.length, 6);
  const radii = [53.985, 39.825, 25.665];
  const colors = ['#f2a541', '#ff7d8c', '#4fd1ae'];
  const shares = [0.5, 0.25, 1];
  for (let i = 0; i < 3; i++) {
    const [track, arc] = [c[2 * i], c[2 * i + 1]];
    assert.equal(track.class, undefined);
    assert.equal(track.stroke, 'var(--track)');
    assert.equal(track.fill, 'none');
    assert.ok(Math.abs(Number(track['stroke-width']) - 10.03) < 1e-9);
    assert.ok(Math.abs(Number(track.r) - radii[i]) < 1e-9, `radius ${i}`);
    assert.equal(arc.class, 'arc');
    assert.equal(arc.stroke, colors[i]);
    assert.equal(arc.r, track.r);
    assert.equal(arc['stroke-linecap'], 'round');
    assert.equal(arc.transform, 'rotate(-90 59 59)');
    const [dash, gap] = arc['stroke-dasharray'].split(' ').map(Number);
    const circ = 2 * Math.PI * radii[i];
    assert.ok(Math.abs(gap - circ) < 1e-9);
    assert.ok(Math.abs(dash - circ * shares[i]) < 1e-9);
  }
});

test('ringsSVG: empty, full and overfull shares', () => {
  const core = ro();
  const empty = circles(core.run('ringsSVG([0, 0, 0], 72)'));
  assert.equal(empty.length, 3);
  assert.ok(empty.every((e) => e.class === undefined));
  const odd = circles(core.run('ringsSVG([null, "x", undefined], 72)'));
  assert.equal(odd.length, 3);
  assert.equal(core.run('ringsSVG([1.4, 0, 0], 34)'), core.run('ringsSVG([1, 0, 0], 34)'));
  const full = circles(core.run('ringsSVG([1, 0, 0], 34)'))[1];
  const [dash, gap] = full['stroke-dasharray'].split(' ');
  assert.equal(dash, gap);
});

test('headline: product name, today, left and over, with the unit inside the bold', () => {
  const cases = [
    [ro, 'null', 'Tolvera'],
    [ro, '{kcal: 1200, target_kcal: null}', 'Azi ai <b>1.200</b> kcal'],
    [en, '{kcal: 1200, target_kcal: null}', '<b>1,200</b> kcal today'],
    [ro, '{kcal: 1200.4, target_kcal: 2000}', 'Mai ai <b>800 kcal</b>'],
    [en, '{kcal: 1200.4, target_kcal: 2000}', '<b>800 kcal</b> left'],
    [ro, '{kcal: 2000, target_kcal: 2000}', 'Mai ai <b>0 kcal</b>'],
    [ro, '{kcal: 2000.4, target_kcal: 2000}', 'Ai trecut cu <b>0 kcal</b>'],
    [en, '{kcal: 2150, target_kcal: 2000}', '<b>150 kcal</b> over'],
    // Anything but a finite number counts as missing; anything but an object is no day.
    [ro, '{kcal: 100, target_kcal: "abc"}', 'Azi ai <b>100</b> kcal'],
    [ro, '{kcal: 100, target_kcal: {}}', 'Azi ai <b>100</b> kcal'],
    [ro, '{kcal: "abc", target_kcal: 500}', 'Mai ai <b>500 kcal</b>'],
    [ro, '{kcal: Infinity, target_kcal: 500}', 'Mai ai <b>500 kcal</b>'],
    [ro, '"abc"', 'Tolvera'],
    [ro, '[1, 2]', 'Tolvera'],
  ];
  for (const [make, day, want] of cases) assert.equal(make().run(`headline(${day})`), want, day);
});
