// Reads the timing marks of a build made with -DTOLVERA_TRACE=ON: the native
// side writes "trace <ms since the epoch> <what>" to stderr, the pages the same
// through console messages. Times come out in ms since the launch.
'use strict';

// Phases of the start, each from one mark to the next.
const STAGES = [
  ['libraries and run() up to gtk_init', 'launch', 'gtk_init'],
  ['gtk_init', 'gtk_init', 'register'],
  ['single-instance registration', 'register', 'registered'],
  ['web context, services, main view (web process spawned)', 'registered', 'main window'],
  ['setup: quick window, tray, shortcut', 'main window', 'setup done'],
  ['main view created → its load starts (web process start)', 'main window', 'load started'],
  ["load start → the page's first call", 'load started', 'first call'],
  ["the page's first three calls", 'first call', 'third answer'],
  ['third answer → GET /me on the wire', 'third answer', 'me'],
];

function marks(output, launchEpoch) {
  const out = [];
  for (const line of output.split('\n')) {
    const m = /trace (\d+\.\d+) (.*)$/.exec(line);
    if (m) out.push({ at: Number(m[1]) - launchEpoch, what: m[2] });
  }
  return out.sort((a, b) => a.at - b.at);
}

function quantile(values, q) {
  const v = [...values].sort((a, b) => a - b);
  return v.length ? v[Math.min(v.length - 1, Math.floor(q * v.length))] : NaN;
}

// The start's marks and the round trips of the page's pings.
function breakdown(output, launchEpoch, meAt) {
  const list = marks(output, launchEpoch);
  const first = (test) => list.find((m) => test(m.what))?.at ?? NaN;
  const t = {
    launch: 0,
    gtk_init: first((w) => w === 'gtk_init'),
    register: first((w) => w === 'register'),
    registered: first((w) => w === 'registered'),
    'main window': first((w) => w === 'main window'),
    'setup done': first((w) => w === 'setup done'),
    'load started': first((w) => w.startsWith('load started') && w.includes('/index.html')),
    'first call': first((w) => w.startsWith('page call')),
    me: meAt,
  };
  const answers = list.filter((m) => m.what.startsWith('page answer'));
  t['third answer'] = answers.length >= 3 ? answers[2].at : NaN;
  const stages = Object.fromEntries(STAGES.map(([name, from, to]) => [name, t[to] - t[from]]));
  const pings = list
    .filter((m) => m.what.startsWith('page ping '))
    .map((m) => Number(m.what.split(' ')[2]));
  return {
    marks: t,
    stages,
    firstCalls: t['third answer'] - t['first call'],
    firstCall: answers.length ? answers[0].at - t['first call'] : NaN,
    pings: {
      count: pings.length,
      median: quantile(pings, 0.5),
      p90: quantile(pings, 0.9),
      max: Math.max(...pings),
    },
  };
}

module.exports = { breakdown, marks, quantile, STAGES };
