// The two things measured: the program on a desktop of its own, and the same
// pages in a Chromium app window on the stand-in's development path.
'use strict';

const crypto = require('node:crypto');
const { execFile, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { performance } = require('node:perf_hooks');
const { promisify } = require('node:util');
const { startDesktop, waitFor, PORT, ROOT } = require('../tests/e2e/harness');
const { start } = require('../tools/stand-in/server');
const procs = require('./procs');

const run = promisify(execFile);
const CHROMIUM = '/usr/bin/chromium';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Builds a C helper of bench/ once per source version, outside the tree.
function helper(name, flags) {
  const source = path.join(__dirname, `${name}.c`);
  const hash = crypto
    .createHash('sha256')
    .update(fs.readFileSync(source))
    .digest('hex')
    .slice(0, 12);
  const target = path.join(os.tmpdir(), `tolvera-bench-${name}-${hash}`);
  if (!fs.existsSync(target)) {
    const tmp = `${target}.${process.pid}`;
    execFileSync('cc', ['-O2', '-Wall', '-o', tmp, source, ...flags()]);
    fs.renameSync(tmp, target);
  }
  return target;
}

const pkgConfig = (...modules) =>
  execFileSync('pkg-config', ['--cflags', '--libs', ...modules])
    .toString()
    .trim()
    .split(/\s+/);

const mapHelper = () => helper('map_latency', () => ['-lXtst', '-lX11']);
// The bare WebKitGTK window.
const floorHelper = () => helper('floor', () => pkgConfig('webkit2gtk-4.1', 'gtk+-3.0'));

// A stand-in whose recorded requests carry a monotonic arrival time.
async function standIn() {
  const server = await start({ port: PORT });
  const waiters = [];
  server.requests.push = function push(...records) {
    const at = performance.now();
    for (const r of records) {
      r.at = at;
      for (let i = waiters.length - 1; i >= 0; i--) {
        if (waiters[i].match(r)) waiters.splice(i, 1)[0].resolve(r);
      }
    }
    return Array.prototype.push.apply(this, records);
  };
  // The first request that `match` accepts, recorded already or still to come.
  server.first = (match, timeout = 60000) => {
    const seen = server.requests.find(match);
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve, reject) => {
      const waiter = { match, resolve };
      waiters.push(waiter);
      setTimeout(() => {
        const i = waiters.indexOf(waiter);
        if (i >= 0) {
          waiters.splice(i, 1);
          reject(new Error('no matching request in time'));
        }
      }, timeout);
    });
  };
  server.control = async (what, body) => {
    const res = await fetch(`${server.url}/__control/${what}`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify(body),
    });
    if (!res.ok) throw new Error(`control ${what}: ${res.status}`);
    return res.json();
  };
  return server;
}

// A process that has ended but that its parent has not reaped yet.
function zombie(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return true;
  }
}

const isApi = (prefix) => (r) => r.method === 'GET' && r.path.startsWith(`/api/v1${prefix}`);
// The browser's main page asks for GET /me through the development path.
const isDevMe = (r) => r.path.startsWith('/__dev/api') && r.json && r.json.path === '/me';

// One subject on a fresh desktop and stand-in: started, timed and measured.
class Subject {
  constructor(name, desktop, server, child, launchedAt, marker) {
    Object.assign(this, { name, desktop, server, child, launchedAt, marker });
  }

  pid() {
    return this.child.pid;
  }

  // Milliseconds from launch to the first request `match` accepts.
  async until(match, timeout) {
    const r = await this.server.first(match, timeout);
    return r.at - this.launchedAt;
  }

  pss() {
    return procs.pss(this.pid(), this.marker);
  }

  async idleCpu(seconds) {
    const before = procs.cpuSnapshot(this.pid(), this.marker);
    await sleep(seconds * 1000);
    return procs.cpuBetween(before, procs.cpuSnapshot(this.pid(), this.marker));
  }

  // Control+Alt+Space to a top-level window mapped (or unmapped), timed by the helper.
  async shortcut(kind) {
    const { stdout } = await run(mapHelper(), [kind, '10000'], { env: this.desktop.env });
    const [ms, id, size] = stdout.trim().split(' ');
    return { ms: Number(ms), id, size };
  }

  // Ends the whole tree first, helpers that would outlive their parent too
  // (crash handlers, web processes), so nothing writes into the home as it goes.
  async stop() {
    const members = procs.tree(this.pid(), this.marker);
    for (const pid of members) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // already gone
      }
    }
    const alive = (pid) => {
      try {
        process.kill(pid, 0);
        return true;
      } catch {
        return false;
      }
    };
    await waitFor(
      'the measured processes to end',
      () => members.every((pid) => !alive(pid) || zombie(pid)),
      {
        timeout: 10000,
      },
    ).catch(() => {});
    await this.desktop.close();
    await this.server.close();
  }
}

const ENV = { GSETTINGS_BACKEND: 'memory' };

// The program, signed in through its token file; `args` e.g. ["--hidden"];
// `bin` another build of it (the one with timing marks).
async function startProgram(args = [], bin = null) {
  const server = await standIn();
  const desktop = await startDesktop('bench-program');
  const { token } = await server.control('token', {});
  const dataDir = path.join(desktop.env.XDG_DATA_HOME, 'ro.tolvera.app');
  fs.mkdirSync(dataDir, { recursive: true });
  fs.writeFileSync(path.join(dataDir, 'session'), token, { mode: 0o600 });
  const launchedAt = performance.now();
  const child = bin ? desktop.launchWith(bin, args, ENV) : desktop.launch(args, ENV);
  return new Subject('program', desktop, server, child, launchedAt, null);
}

// The pages in a Chromium app window, signed in through the development path.
async function startBrowser() {
  const server = await standIn();
  const desktop = await startDesktop('bench-browser');
  await server.control('token', { dev: true });
  const profile = path.join(desktop.dir, 'chromium-profile');
  const args = [
    `--app=${server.url}/index.html`,
    `--user-data-dir=${profile}`,
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--disable-gpu',
    // The program's main window size, so both paint the same area.
    '--window-size=1040,700',
  ];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const launchedAt = performance.now();
  const child = desktop.launchWith(CHROMIUM, args, ENV);
  // Chromium's crash handlers fork away from the tree; they name the desktop's folder.
  return new Subject('browser', desktop, server, child, launchedAt, desktop.dir);
}

// A bare WebKitGTK window showing the pages from the stand-in, on their
// development path like the browser: the engine's own cost, without the program.
async function startFloor() {
  const server = await standIn();
  const desktop = await startDesktop('bench-floor');
  await server.control('token', { dev: true });
  const launchedAt = performance.now();
  const child = desktop.launchWith(floorHelper(), [`${server.url}/index.html`], ENV);
  return new Subject('floor', desktop, server, child, launchedAt, null);
}

module.exports = {
  startProgram,
  startBrowser,
  startFloor,
  floorHelper,
  isApi,
  isDevMe,
  sleep,
  waitFor,
  mapHelper,
  ROOT,
};
