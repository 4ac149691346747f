// The whole program under Xvfb, a private session bus and a throw-away home,
// against the local stand-in service.
'use strict';

const { spawn, execFile } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { promisify } = require('node:util');

const ROOT = path.resolve(__dirname, '../..');
const BIN = process.env.TOLVERA_E2E_BIN || path.join(ROOT, 'build-e2e', 'tolvera');
// The e2e build compiles these addresses in (see scripts/test).
const PORT = Number(process.env.TOLVERA_E2E_PORT || 47811);
const ORIGIN = `http://127.0.0.1:${PORT}`;
const SITE_ORIGIN = `http://127.0.0.1:${PORT + 1}`;
const SHOTS = path.join(ROOT, 'build', 'screenshots');

const run = promisify(execFile);

async function waitFor(what, fn, { timeout = 15000, interval = 50 } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) {
      throw new Error(
        `timed out waiting for ${what}${last instanceof Error ? `: ${last.message}` : ''}`,
      );
    }
    await new Promise((r) => setTimeout(r, interval));
  }
}

// Reads one line a child writes on the given stream.
function firstLine(stream) {
  return new Promise((resolve, reject) => {
    let text = '';
    stream.on('data', (chunk) => {
      text += chunk;
      const end = text.indexOf('\n');
      if (end >= 0) resolve(text.slice(0, end).trim());
    });
    stream.on('end', () => reject(new Error('stream ended before a line')));
  });
}

// Kills the processes whose environment holds `entry`; returns how many were still there.
function killAll(entry) {
  let alive = 0;
  for (const pid of fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    let environ;
    try {
      environ = fs.readFileSync(`/proc/${pid}/environ`, 'latin1');
    } catch {
      continue; // gone already, or not ours to read
    }
    if (!environ.split('\0').includes(entry)) continue;
    alive += 1;
    try {
      process.kill(Number(pid), 'SIGKILL');
    } catch {
      // ended meanwhile
    }
  }
  return alive;
}

// Two monitors side by side, each 1280x800: Xorg's dummy driver gives RandR outputs
// that GDK takes for monitors (Xvfb has one output, and GDK 3 reads no Xinerama).
const DUMMY_CONF = `Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 65536
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 2560 800
  EndSubSection
EndSection
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
`;

async function startXServer(dir, monitors) {
  if (monitors === 1) {
    const server = spawn(
      'Xvfb',
      ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] },
    );
    return { server, display: `:${await firstLine(server.stdio[3])}` };
  }
  const conf = path.join(dir, 'xorg.conf');
  const confDir = path.join(dir, 'xorg.conf.d');
  fs.writeFileSync(conf, DUMMY_CONF);
  fs.mkdirSync(confDir);
  const server = spawn(
    'Xorg',
    [
      '-displayfd',
      '3',
      '-config',
      conf,
      '-configdir',
      confDir,
      '-logfile',
      path.join(dir, 'xorg.log'),
      '-noreset',
      '-nolisten',
      'tcp',
      '-sharevts',
      '-novtswitch',
    ],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] },
  );
  const display = `:${await firstLine(server.stdio[3])}`;
  const env = { PATH: process.env.PATH, DISPLAY: display };
  await run(
    'xrandr',
    [
      '--newmode',
      '1280x800',
      '83.50',
      '1280',
      '1352',
      '1480',
      '1680',
      '800',
      '803',
      '809',
      '831',
      '-hsync',
      '+vsync',
    ],
    { env },
  );
  const args = [];
  for (let i = 0; i < monitors; i++) {
    await run('xrandr', ['--addmode', `DUMMY${i}`, '1280x800'], { env });
    args.push('--output', `DUMMY${i}`, '--mode', '1280x800', '--pos', `${1280 * i}x0`);
  }
  await run('xrandr', ['--fb', `${1280 * monitors}x800`, ...args], { env });
  // The driver reports its added outputs as connected only once a client has probed them
  // (GDK reads the current state without probing, and skips outputs that are not).
  await run('xrandr', [], { env });
  return { server, display };
}

const MANAGERS = {
  openbox: ['openbox', ['--sm-disable']],
  xfwm4: ['xfwm4', ['--compositor=off', '--sm-client-disable']],
  'xfwm4-compositing': ['xfwm4', ['--compositor=on', '--sm-client-disable']],
};

// Starts an X display and a session bus of its own, with a fresh home; with
// `wm` a window manager too (a key of MANAGERS; true is openbox), for close requests and focus as
// users get them; with `monitors: 2` two monitors side by side.
async function startDesktop(name, { wm = false, monitors = 1 } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), `tolvera-e2e-${name}-`));
  const home = path.join(dir, 'home');
  const runtime = path.join(dir, 'run');
  for (const d of [home, runtime]) fs.mkdirSync(d, { recursive: true, mode: 0o700 });

  const { server: xvfb, display } = await startXServer(dir, monitors);
  const bus = spawn(
    'dbus-daemon',
    ['--nofork', '--print-address=1', `--config-file=${path.join(__dirname, 'session-bus.conf')}`],
    {
      stdio: ['ignore', 'pipe', 'ignore'],
    },
  );
  const address = await firstLine(bus.stdout);

  const env = {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    DISPLAY: display,
    DBUS_SESSION_BUS_ADDRESS: address,
    HOME: home,
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: runtime,
    NO_AT_BRIDGE: '1',
    GDK_BACKEND: 'x11',
    WEBKIT_DISABLE_DMABUF_RENDERER: '1',
  };
  const children = [];
  let manager = null;
  if (wm) {
    const [command, args] = MANAGERS[wm === true ? 'openbox' : wm];
    manager = spawn(command, args, { env, stdio: 'ignore' });
    try {
      // A loaded machine can take a while to bring a compositing manager up.
      await waitFor(
        'the window manager',
        async () => {
          const { stdout } = await run('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'], { env });
          return stdout.includes('window id');
        },
        { timeout: 30000 },
      );
    } catch (e) {
      // Nothing else would end these, and they would keep the test file alive.
      for (const p of [manager, bus, xvfb]) p.kill('SIGKILL');
      fs.rmSync(dir, { recursive: true, force: true });
      throw e;
    }
  }
  const desktop = {
    dir,
    home,
    env,
    display,
    children,
    // Starts the program; `exited` settles with its status.
    launch(args = [], extraEnv = {}) {
      return desktop.launchWith(BIN, args, extraEnv);
    },
    // Starts another command (a wrapper of the program) in the desktop's environment.
    launchWith(command, args = [], extraEnv = {}) {
      const child = spawn(command, args, {
        env: { ...env, ...extraEnv },
        stdio: ['ignore', 'pipe', 'pipe'],
      });
      child.output = '';
      child.stdout.on('data', (d) => (child.output += d));
      child.stderr.on('data', (d) => (child.output += d));
      child.exited = new Promise((resolve) =>
        child.on('exit', (code, signal) => resolve(code ?? signal)),
      );
      children.push(child);
      return child;
    },
    async x(...args) {
      const { stdout } = await run('xdotool', args, { env });
      return stdout.trim();
    },
    // Ids of the mapped windows whose title is exactly `title`.
    async visibleWindows(title = 'Tolvera') {
      try {
        const out = await desktop.x('search', '--onlyvisible', '--name', `^${title}$`);
        return out ? out.split('\n') : [];
      } catch {
        return []; // xdotool exits 1 when nothing matches
      }
    },
    async geometry(id) {
      const out = await desktop.x('getwindowgeometry', '--shell', id);
      return Object.fromEntries(
        out
          .split('\n')
          .map((l) => l.split('='))
          .map(([k, v]) => [k, Number(v)]),
      );
    },
    async screenshot(file) {
      fs.mkdirSync(SHOTS, { recursive: true });
      const target = path.join(SHOTS, file);
      await run('import', ['-display', display, '-window', 'root', target], { env });
      return target;
    },
    // A close request as the window manager's close button sends it.
    async requestClose(id) {
      await run('wmctrl', ['-i', '-c', id], { env });
    },
    async gdbus(...args) {
      const { stdout } = await run('gdbus', args, { env });
      return stdout.trim();
    },
    // Whether some client owns `name` on this desktop's session bus.
    async ownsName(name) {
      const answer = await desktop.gdbus(
        'call',
        '--session',
        '--dest',
        'org.freedesktop.DBus',
        '--object-path',
        '/org/freedesktop/DBus',
        '--method',
        'org.freedesktop.DBus.NameHasOwner',
        name,
      );
      return answer.includes('true');
    },
    async close() {
      for (const c of children) if (c.exitCode === null && c.signalCode === null) c.kill('SIGKILL');
      await Promise.all(children.map((c) => c.exited));
      if (manager) manager.kill('SIGKILL');
      bus.kill('SIGKILL');
      xvfb.kill('SIGKILL');
      // The program's web and network processes outlive a killed program for a moment and keep
      // writing into the home: end every process of this desktop before removing it.
      await waitFor("the desktop's processes to end", () => killAll(`HOME=${home}`) === 0, {
        timeout: 10000,
      });
      fs.rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    },
  };
  return desktop;
}

// The stand-in service on the port the e2e build was compiled against.
async function startStandIn(t, options = {}) {
  const { start } = require('../../tools/stand-in/server');
  const server = await start({ port: PORT, ...options });
  t.after(() => server.close());
  return server;
}

module.exports = {
  startStandIn,
  BIN,
  PORT,
  ORIGIN,
  SITE_ORIGIN,
  SHOTS,
  ROOT,
  waitFor,
  startDesktop,
};
