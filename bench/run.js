#!/usr/bin/env node
// Start-up time, memory, idle CPU and the quick entry's latency of the program,
// side by side with the same pages in a Chromium app window.
//
//   node bench/run.js [--runs 5] [--pss-idle 10] [--cpu-idle 60] [--presses 5]
//                     [--bin build-bench/tolvera] [--port 47861] [--out results.json]
//
// The program must be built against the stand-in on --port (see the README).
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
    if (typeof OPTIONS[key] === 'number' && !(opts[key] >= 0)) throw new Error(`bad value for --${m[1]}`);
  }
  if (opts.runs < 1 || opts.presses < 1) throw new Error('--runs and --presses must be at least 1');
  return opts;
}

const opts = parseArgs(process.argv.slice(2));
// The harness reads these when it is loaded.
process.env.TOLVERA_E2E_BIN = path.resolve(opts.bin);
process.env.TOLVERA_E2E_PORT = String(opts.port);
const { startProgram, startBrowser, isApi, isDevMe, sleep, mapHelper } = require('./subjects');

const SLOW = 60000;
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
      if (!shown.size.startsWith('732x')) throw new Error(`mapped ${shown.size}, not the quick entry`);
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

// The pages in a Chromium app window.
async function browser() {
  const b = await startBrowser();
  try {
    const me = await b.until(isDevMe, SLOW);
    await sleep(Math.max(0, opts.pssIdle * 1000 - (performance.now() - b.launchedAt - me)));
    const pss = b.pss();
    const cpu = await b.idleCpu(opts.cpuIdle);
    return { launchMs: me, pss, cpuShown: cpu };
  } catch (e) {
    throw new Error(`browser: ${e.message}\n${b.child.output.slice(-4000)}`);
  } finally {
    await b.stop();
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
  const mb = (kb) => kb / 1024;
  const s = {
    launch: { program: median(P.map((x) => x.launchMs)), browser: median(B.map((x) => x.launchMs)) },
    firstApi: median(P.map((x) => x.firstApiMs)),
    firstApiPaths: [...new Set(P.map((x) => x.firstApiPath))],
    pss: { program: mb(median(P.map((x) => x.pss.Pss))), browser: mb(median(B.map((x) => x.pss.Pss))) },
    pssKinds: {
      program: medianByKind(P.map((x) => x.pss.byKind)),
      browser: medianByKind(B.map((x) => x.pss.byKind)),
    },
    pssParts: Object.fromEntries(['Pss_Anon', 'Pss_File', 'Pss_Shmem'].map((k) => [k, {
      program: mb(median(P.map((x) => x.pss[k]))),
      browser: mb(median(B.map((x) => x.pss[k]))),
    }])),
    cpu: {
      hidden: median(H.map((x) => x.cpuHidden.seconds)),
      shown: median(P.map((x) => x.cpuShown.seconds)),
      browser: median(B.map((x) => x.cpuShown.seconds)),
    },
    cpuKinds: medianByKind(H.map((x) => x.cpuHidden.byKind)),
    quick: {
      first: median(H.map((x) => x.presses[0])),
      again: median(H.flatMap((x) => x.presses.slice(1))),
      all: H.flatMap((x) => x.presses),
    },
  };
  s.ratio = { launch: s.launch.program / s.launch.browser, pss: s.pss.program / s.pss.browser };
  s.perMinute = (s.cpu.hidden * 60) / opts.cpuIdle;
  return s;
}

function report(s, runs) {
  const yes = (ok) => (ok ? 'met' : 'MISSED');
  const kinds = (o) => Object.entries(o).sort((a, b) => b[1] - a[1])
    .map(([k, v]) => `${k} ${(v / 1024).toFixed(1)}`).join(', ');
  const quickAll = s.quick.all;
  const lines = [
    `Tolvera bench, ${new Date().toISOString().slice(0, 10)}, ${os.cpus().length} CPUs (nproc ${os.availableParallelism()}), ` +
      `${runs.length} runs, PSS after ${opts.pssIdle} s, CPU over ${opts.cpuIdle} s`,
    '',
    '| measure (median) | program | browser app window | ratio | target |',
    '|---|---|---|---|---|',
    `| launch → first request (GET /me), ms | ${s.launch.program.toFixed(0)} | ${s.launch.browser.toFixed(0)} | ` +
      `${s.ratio.launch.toFixed(2)} | ≤ 0.5×: ${yes(s.ratio.launch <= 0.5)} |`,
    `| PSS after ${opts.pssIdle} s idle, MB | ${s.pss.program.toFixed(1)} | ${s.pss.browser.toFixed(1)} | ` +
      `${s.ratio.pss.toFixed(2)} | ≤ 0.5×: ${yes(s.ratio.pss <= 0.5)} |`,
    `| Ctrl+Alt+Space → quick entry mapped, ms (first / again) | ${s.quick.first.toFixed(1)} / ${s.quick.again.toFixed(1)} | – | – | ` +
      `≤ 20 ms: ${yes(median(quickAll) <= 20)} |`,
    `| CPU over ${opts.cpuIdle} s idle, hidden (--hidden), s | ${s.cpu.hidden.toFixed(2)} | – | – | ` +
      `≤ 0.1 s/min: ${yes(s.perMinute <= 0.1)} (${s.perMinute.toFixed(3)} s/min) |`,
    `| CPU over ${opts.cpuIdle} s idle, window shown, s | ${s.cpu.shown.toFixed(2)} | ${s.cpu.browser.toFixed(2)} | ` +
      `${(s.cpu.shown / s.cpu.browser).toFixed(2)} | – |`,
    '',
    `Program's first API request of either page: ${s.firstApi.toFixed(0)} ms (${s.firstApiPaths.join(', ')}).`,
    `Shortcut → mapped, every press: ${range(quickAll)} ms (${quickAll.length} presses).`,
    `PSS by process, MB: program: ${kinds(s.pssKinds.program)}; browser: ${kinds(s.pssKinds.browser)}.`,
    `PSS by kind, MB (program / browser): ${Object.entries(s.pssParts)
      .map(([k, v]) => `${k} ${v.program.toFixed(1)} / ${v.browser.toFixed(1)}`).join(', ')}.`,
    `Idle CPU (hidden) by process, s: ${Object.entries(s.cpuKinds).map(([k, v]) => `${k} ${v.toFixed(2)}`).join(', ')}.`,
  ];
  console.log(lines.join('\n'));
}

async function main() {
  mapHelper(); // fail early without a compiler or XTest
  if (!fs.existsSync(process.env.TOLVERA_E2E_BIN)) throw new Error(`no program at ${process.env.TOLVERA_E2E_BIN}`);
  const runs = [];
  for (let i = 0; i < opts.runs; i++) {
    const program = await programShown();
    log(`run ${i + 1}: program ${program.launchMs.toFixed(0)} ms, ${(program.pss.Pss / 1024).toFixed(1)} MB`);
    const hidden = await programHidden();
    log(`run ${i + 1}: hidden ${hidden.cpuHidden.seconds.toFixed(2)} s CPU, shortcut ${hidden.presses.map((x) => x.toFixed(1)).join(' ')} ms`);
    const b = await browser();
    log(`run ${i + 1}: browser ${b.launchMs.toFixed(0)} ms, ${(b.pss.Pss / 1024).toFixed(1)} MB`);
    runs.push({ program, hidden, browser: b });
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
  }
);
