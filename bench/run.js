#!/usr/bin/env node
// Start-up time, memory, idle CPU and the quick entry's latency of the program,
// side by side with the same pages in a Chromium app window and in a bare
// WebKitGTK window (the floor: bench/floor.c), launched in turn within each run.
//
//   node bench/run.js [--runs 5] [--pss-idle 10] [--cpu-idle 60] [--presses 5]
//                     [--bin build-bench/tolvera] [--trace-bin build-trace/tolvera]
//                     [--port 47861] [--out results.json]
//
// The program must be built against the stand-in on --port (see the README). When
// --trace-bin names a build made with -DTOLVERA_TRACE=ON, each run also launches
// it once for the start-up breakdown and the bridge's round trips.
'use strict';

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const OPTIONS = {
  runs: 5, // runs of each measurement; medians are printed
  pssIdle: 10, // seconds after the first request before the memory is read
  cpuIdle: 60, // seconds of idle over which the CPU time is summed
  settle: 5, // seconds after the first request before the idle CPU window opens
  presses: 5, // shortcut presses per run: the first shows a never-shown window
  bin: path.join(__dirname, '..', 'build-bench', 'tolvera'),
  traceBin: path.join(__dirname, '..', 'build-trace', 'tolvera'),
  port: 47861,
  out: null,
};

function parseArgs(argv) {
  const opts = { ...OPTIONS };
  for (let i = 0; i < argv.length; i++) {
    const m = /^--([a-z-]+)(?:=(.*))?$/.exec(argv[i]);
    const key = m && m[1].replace(/-([a-z])/g, (_s, c) => c.toUpperCase());
    if (!m || !(key in OPTIONS)) throw new Error(`unknown argument ${argv[i]}`);
    const raw = m[2] !== undefined ? m[2] : argv[++i];
    opts[key] = typeof OPTIONS[key] === 'number' ? Number(raw) : raw;
    if (typeof OPTIONS[key] === 'number' && !(opts[key] >= 0))
      throw new Error(`bad value for --${m[1]}`);
  }
  if (opts.runs < 1 || opts.presses < 1) throw new Error('--runs and --presses must be at least 1');
  return opts;
}

const opts = parseArgs(process.argv.slice(2));
// The harness reads these when it is loaded.
process.env.TOLVERA_E2E_BIN = path.resolve(opts.bin);
process.env.TOLVERA_E2E_PORT = String(opts.port);
const {
  startProgram,
  startBrowser,
  startFloor,
  floorHelper,
  isApi,
  isDevMe,
  sleep,
  waitFor,
  mapHelper,
} = require('./subjects');
const { breakdown } = require('./trace');

const SLOW = 60000;
const traceBin = path.resolve(opts.traceBin);
const log = (...a) => console.error(...a);

// The program, main window shown: launch to GET /me, memory, CPU while idle and shown.
async function programShown() {
  const p = await startProgram();
  try {
    const me = await p.until(isApi('/me'), SLOW);
    const firstRequest = await p.server.first(isApi('/'), SLOW);
    const first = firstRequest.at - p.launchedAt;
    await sleep(Math.max(0, opts.pssIdle * 1000 - (performance.now() - p.launchedAt - me)));
    const pss = p.pss();
    const cpu = await p.idleCpu(opts.cpuIdle);
    return { launchMs: me, firstApiMs: first, firstApiPath: firstRequest.path, pss, cpuShown: cpu };
  } catch (e) {
    throw new Error(`program: ${e.message}\n${p.child.output}`);
  } finally {
    await p.stop();
  }
}

// The program started with --hidden: CPU while idle and hidden, then the shortcut.
async function programHidden() {
  const p = await startProgram(['--hidden']);
  try {
    const me = await p.until(isApi('/me'), SLOW);
    await sleep(Math.max(0, opts.settle * 1000 - (performance.now() - p.launchedAt - me)));
    const cpu = await p.idleCpu(opts.cpuIdle);
    const presses = [];
    for (let i = 0; i < opts.presses; i++) {
      const shown = await p.shortcut('map');
      if (!shown.size.startsWith('732x'))
        throw new Error(`mapped ${shown.size}, not the quick entry`);
      presses.push(shown.ms);
      await sleep(1000); // the page fetches its day and fits its height
      await p.shortcut('unmap');
      await sleep(500);
    }
    return { cpuHidden: cpu, presses };
  } catch (e) {
    throw new Error(`program --hidden: ${e.message}\n${p.child.output}`);
  } finally {
    await p.stop();
  }
}

// The pages in a Chromium app window, or in the bare WebKitGTK window (the floor).
async function onDevPath(start, name) {
  const b = await start();
  try {
    const me = await b.until(isDevMe, SLOW);
    await sleep(Math.max(0, opts.pssIdle * 1000 - (performance.now() - b.launchedAt - me)));
    const pss = b.pss();
    const cpu = await b.idleCpu(opts.cpuIdle);
    return { launchMs: me, pss, cpuShown: cpu };
  } catch (e) {
    throw new Error(`${name}: ${e.message}\n${b.child.output.slice(-4000)}`);
  } finally {
    await b.stop();
  }
}

const browser = () => onDevPath(startBrowser, 'browser');
const floor = () => onDevPath(startFloor, 'floor');

// The build with timing marks: where the start goes, and the bridge's round trips.
async function programTraced() {
  const p = await startProgram([], traceBin);
  try {
    await p.until(isApi('/me'), SLOW);
    const me = await p.server.first(isApi('/me'), SLOW);
    // The page times its pings from 3 s after its load; 100 of them take ~10 s.
    await waitFor('the pings', () => (p.child.output.match(/ page ping /g) || []).length >= 100, {
      timeout: 40000,
    }).catch(() => {});
    return breakdown(p.child.output, performance.timeOrigin + p.launchedAt, me.at - p.launchedAt);
  } catch (e) {
    throw new Error(`traced program: ${e.message}\n${p.child.output.slice(-4000)}`);
  } finally {
    await p.stop();
  }
}

function median(values) {
  const v = values.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!v.length) return NaN;
  const mid = v.length >> 1;
  return v.length % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

const range = (values) => `${Math.min(...values).toFixed(1)}–${Math.max(...values).toFixed(1)}`;

// Median of each kind's figure across runs (a kind missing in a run counts as 0).
function medianByKind(list) {
  const kinds = new Set(list.flatMap((x) => Object.keys(x)));
  return Object.fromEntries([...kinds].map((k) => [k, median(list.map((x) => x[k] || 0))]));
}

function summarise(runs) {
  const P = runs.map((r) => r.program);
  const H = runs.map((r) => r.hidden);
  const B = runs.map((r) => r.browser);
  const F = runs.map((r) => r.floor);
  const T = runs.map((r) => r.traced).filter(Boolean);
  const mb = (kb) => kb / 1024;
  const three = (get) => ({
    program: median(P.map(get)),
    browser: median(B.map(get)),
    floor: median(F.map(get)),
  });
  const s = {
    launch: three((x) => x.launchMs),
    firstApi: median(P.map((x) => x.firstApiMs)),
    firstApiPaths: [...new Set(P.map((x) => x.firstApiPath))],
    pss: Object.fromEntries(Object.entries(three((x) => x.pss.Pss)).map(([k, v]) => [k, mb(v)])),
    pssKinds: {
      program: medianByKind(P.map((x) => x.pss.byKind)),
      browser: medianByKind(B.map((x) => x.pss.byKind)),
      floor: medianByKind(F.map((x) => x.pss.byKind)),
    },
    pssParts: Object.fromEntries(
      ['Pss_Anon', 'Pss_File', 'Pss_Shmem'].map((k) => [
        k,
        Object.fromEntries(Object.entries(three((x) => x.pss[k])).map(([n, v]) => [n, mb(v)])),
      ]),
    ),
    cpu: {
      hidden: median(H.map((x) => x.cpuHidden.seconds)),
      ...three((x) => x.cpuShown.seconds),
    },
    cpuKinds: medianByKind(H.map((x) => x.cpuHidden.byKind)),
    quick: {
      first: median(H.map((x) => x.presses[0])),
      again: median(H.flatMap((x) => x.presses.slice(1))),
      all: H.flatMap((x) => x.presses),
    },
  };
  if (T.length) {
    s.traced = {
      runs: T.length,
      stages: Object.fromEntries(
        Object.keys(T[0].stages).map((k) => [k, median(T.map((x) => x.stages[k]))]),
      ),
      firstCalls: median(T.map((x) => x.firstCalls)),
      firstCallsAll: T.map((x) => x.firstCalls),
      firstCall: median(T.map((x) => x.firstCall)),
      pingMedian: median(T.map((x) => x.pings.median)),
      pingP90: median(T.map((x) => x.pings.p90)),
      pingMax: Math.max(...T.map((x) => x.pings.max)),
      pings: T.reduce((n, x) => n + x.pings.count, 0),
    };
  }
  s.perMinute = (s.cpu.hidden * 60) / opts.cpuIdle;
  return s;
}

function report(s, runs) {
  const yes = (ok) => (ok ? 'met' : 'MISSED');
  const kinds = (o) =>
    Object.entries(o)
      .sort((a, b) => b[1] - a[1])
      .map(([k, v]) => `${k} ${(v / 1024).toFixed(1)}`)
      .join(', ');
  const x = (a, b) => `${(a / b).toFixed(2)}×`;
  const row = (name, f, digits, target) =>
    `| ${name} | ${f.program.toFixed(digits)} | ${f.browser.toFixed(digits)} | ${f.floor.toFixed(digits)} | ` +
    `${x(f.program, f.browser)} | ${x(f.program, f.floor)} | ${target} |`;
  const quickAll = s.quick.all;
  const launchOk =
    s.launch.program / s.launch.browser <= 0.7 && s.launch.program / s.launch.floor <= 1.15;
  const lines = [
    `Tolvera bench, ${new Date().toISOString().slice(0, 10)}, ${os.cpus().length} CPUs (nproc ${os.availableParallelism()}), ` +
      `load average ${os
        .loadavg()
        .map((l) => l.toFixed(1))
        .join(' ')}, ${runs.length} runs (program, --hidden, ` +
      `browser, floor${s.traced ? ', traced' : ''} in turn), PSS after ${opts.pssIdle} s, CPU over ${opts.cpuIdle} s`,
    '',
    '| measure (median) | program | browser app window | bare WebKitGTK (floor) | ÷ browser | ÷ floor | target |',
    '|---|---|---|---|---|---|---|',
    row(
      'launch → first request (GET /me), ms',
      s.launch,
      0,
      `≤ 0.7× browser, ≤ 1.15× floor: ${yes(launchOk)}`,
    ),
    row(
      `PSS after ${opts.pssIdle} s idle, MB`,
      s.pss,
      1,
      `≤ 0.5× browser: ${yes(s.pss.program / s.pss.browser <= 0.5)}`,
    ),
    row(
      `CPU over ${opts.cpuIdle} s idle, window shown, s`,
      s.cpu,
      2,
      `≤ 1.0× browser: ${yes(s.cpu.program <= s.cpu.browser)}`,
    ),
    `| CPU over ${opts.cpuIdle} s idle, hidden (--hidden), s | ${s.cpu.hidden.toFixed(2)} | – | – | – | – | ` +
      `≤ 0.05 s/min: ${yes(s.perMinute <= 0.05)} (${s.perMinute.toFixed(3)} s/min) |`,
    `| Ctrl+Alt+Space → quick entry mapped, ms (first / again) | ${s.quick.first.toFixed(1)} / ${s.quick.again.toFixed(1)} | – | – | – | – | ` +
      `≤ 20 ms: ${yes(Math.max(s.quick.first, s.quick.again) <= 20)} |`,
  ];
  if (s.traced) {
    const t = s.traced;
    lines.push(
      `| the page's first three bridge calls, ms (traced build) | ${t.firstCalls.toFixed(1)} | – | – | – | – | ` +
        `≤ 10 ms: ${yes(t.firstCalls <= 10)} |`,
      `| bridge round trip when idle, ms (median / p90 / max) | ${t.pingMedian.toFixed(2)} / ${t.pingP90.toFixed(2)} / ` +
        `${t.pingMax.toFixed(1)} | – | – | – | – | ≤ 2 ms, none over 20: ${yes(t.pingMedian <= 2 && t.pingMax <= 20)} |`,
    );
  }
  lines.push(
    '',
    `Program's first API request of either page: ${s.firstApi.toFixed(0)} ms (${s.firstApiPaths.join(', ')}).`,
    `Shortcut → mapped, every press: ${range(quickAll)} ms (${quickAll.length} presses).`,
    `PSS by process, MB: program: ${kinds(s.pssKinds.program)}; browser: ${kinds(s.pssKinds.browser)}; ` +
      `floor: ${kinds(s.pssKinds.floor)}.`,
    `PSS by kind, MB (program / browser / floor): ${Object.entries(s.pssParts)
      .map(
        ([k, v]) =>
          `${k} ${v.program.toFixed(1)} / ${v.browser.toFixed(1)} / ${v.floor.toFixed(1)}`,
      )
      .join(', ')}.`,
    `Idle CPU (hidden) by process, s: ${Object.entries(s.cpuKinds)
      .map(([k, v]) => `${k} ${v.toFixed(2)}`)
      .join(', ')}.`,
  );
  if (s.traced) {
    const t = s.traced;
    lines.push(
      `Start of the traced build, medians of ${t.runs} (ms): ` +
        Object.entries(t.stages)
          .map(([k, v]) => `${k} ${v.toFixed(0)}`)
          .join('; ') +
        '.',
      `First three calls per run: ${t.firstCallsAll.map((v) => v.toFixed(0)).join(', ')} ms (the first alone ` +
        `${t.firstCall.toFixed(0)} ms); ${t.pings} pings.`,
    );
  }
  console.log(lines.join('\n'));
}

async function main() {
  mapHelper(); // fail early without a compiler or XTest
  floorHelper();
  if (!fs.existsSync(process.env.TOLVERA_E2E_BIN))
    throw new Error(`no program at ${process.env.TOLVERA_E2E_BIN}`);
  if (!fs.existsSync(traceBin))
    log(`no traced build at ${traceBin}: no breakdown, no bridge figures`);
  const runs = [];
  for (let i = 0; i < opts.runs; i++) {
    const program = await programShown();
    log(
      `run ${i + 1}: program ${program.launchMs.toFixed(0)} ms, ${(program.pss.Pss / 1024).toFixed(1)} MB`,
    );
    const hidden = await programHidden();
    log(
      `run ${i + 1}: hidden ${hidden.cpuHidden.seconds.toFixed(2)} s CPU, shortcut ${hidden.presses.map((x) => x.toFixed(1)).join(' ')} ms`,
    );
    const b = await browser();
    log(`run ${i + 1}: browser ${b.launchMs.toFixed(0)} ms, ${(b.pss.Pss / 1024).toFixed(1)} MB`);
    const f = await floor();
    log(`run ${i + 1}: floor ${f.launchMs.toFixed(0)} ms, ${(f.pss.Pss / 1024).toFixed(1)} MB`);
    const traced = fs.existsSync(traceBin) ? await programTraced() : null;
    if (traced)
      log(
        `run ${i + 1}: traced, first three calls ${traced.firstCalls.toFixed(1)} ms, ping median ${traced.pings.median.toFixed(2)} ms`,
      );
    runs.push({ program, hidden, browser: b, floor: f, traced });
  }
  const summary = summarise(runs);
  if (opts.out) fs.writeFileSync(opts.out, JSON.stringify({ opts, runs, summary }, null, 2));
  report(summary, runs);
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(e.stack || String(e));
    process.exit(1);
  },
);
