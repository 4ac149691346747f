// A Wayland desktop for the journeys: weston (headless, or nested in the test's
// Xvfb where a journey needs a keyboard and pointer) with Xwayland, the real
// xdg-desktop-portal on the test's bus, and a stand-in portal backend of the
// test's own for global shortcuts.
'use strict';

const { execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { promisify } = require('node:util');
const lib = require('./desk_lib');
const { startDesktop, startStandIn, waitFor, BIN } = require('./harness');

const run = promisify(execFile);
const BACKEND_NAME = 'org.freedesktop.impl.portal.desktop.tolveratest';
const DESKTOP_NAME = 'tolveratest';

// Resolves with the first line of the child's output that matches `re`.
function lineMatching(child, re, what) {
  return waitFor(what, () => child.output.match(re), { timeout: 15000 });
}

// `portal`: "answer" (binds), "decline" (refuses the binding), "silent" (never answers),
// "without" (a portal whose backends have no global shortcuts).
// `seat`: weston nested in the Xvfb, so xdotool's keys and clicks reach its clients.
async function startWaylandDesktop(t, name, { portal = 'answer', seat = false } = {}) {
  const server = await startStandIn(t);
  const desktop = lib.extend(await startDesktop(name));
  t.after(() => desktop.close());
  // Signed in, so the main page goes on to the service.
  const { token } = await lib.control('POST', 'token', {});
  const dataDir = path.join(desktop.env.XDG_DATA_HOME, 'ro.tolvera.app');
  fs.mkdirSync(dataDir, { recursive: true });
  fs.writeFileSync(path.join(dataDir, 'session'), token, { mode: 0o600 });

  const runtime = desktop.env.XDG_RUNTIME_DIR;
  const socket = 'wayland-tolvera';
  const westonArgs = [
    `--backend=${seat ? 'x11-backend.so' : 'headless-backend.so'}`,
    `--socket=${socket}`,
    '--width=1280',
    // Nested, a strip of the Xvfb's root stays free below weston's window: the pointer
    // enters weston from there, and weston follows the pointer only once it entered.
    `--height=${seat ? 790 : 800}`,
    '--xwayland',
    '--debug',
    '--idle-time=0',
  ];
  const weston = desktop.launchWith('weston', westonArgs);
  const xwayland = await lineMatching(weston, /xserver listening on display (:\d+)/, 'weston');
  await waitFor('the Wayland socket', () => fs.existsSync(path.join(runtime, socket)));

  // The backend first: the portal chooses its backends once, when it takes its name.
  const portals = path.join(desktop.dir, 'portals');
  fs.mkdirSync(portals);
  const iface =
    portal === 'without'
      ? 'org.freedesktop.impl.portal.Inhibit'
      : 'org.freedesktop.impl.portal.GlobalShortcuts';
  fs.writeFileSync(
    path.join(portals, `${DESKTOP_NAME}.portal`),
    `[portal]\nDBusName=${BACKEND_NAME}\nInterfaces=${iface};\nUseIn=${DESKTOP_NAME}\n`,
  );
  const logFile = path.join(desktop.dir, 'portal-calls.json');
  const backend = desktop.launchWith('/usr/bin/python3', [
    path.join(__dirname, 'portal_backend.py'),
    BACKEND_NAME,
    portal === 'without' ? 'answer' : portal,
    logFile,
  ]);
  await lineMatching(backend, /^ready$/m, 'the portal backend');
  const portalEnv = { XDG_DESKTOP_PORTAL_DIR: portals, XDG_CURRENT_DESKTOP: DESKTOP_NAME };
  desktop.launchWith('/usr/libexec/xdg-desktop-portal', [], portalEnv);
  await waitFor('the portal', () => desktop.ownsName('org.freedesktop.portal.Desktop'));

  const waylandEnv = {
    ...portalEnv,
    WAYLAND_DISPLAY: socket,
    GDK_BACKEND: 'wayland',
    DISPLAY: xwayland[1],
    GSETTINGS_BACKEND: 'memory',
  };
  const backendCall = (method, ...args) =>
    desktop.gdbus(
      'call',
      '--session',
      '--dest',
      BACKEND_NAME,
      '--object-path',
      '/org/tolvera/test',
      '--method',
      `org.tolvera.test.Backend.${method}`,
      ...args,
    );
  return Object.assign(desktop, {
    server,
    xwayland: xwayland[1],
    launchProgram(args = []) {
      return desktop.launchWith(BIN, args, waylandEnv);
    },
    // Every call the backend received, oldest first.
    portalLog() {
      return fs.existsSync(logFile) ? JSON.parse(fs.readFileSync(logFile, 'utf8')) : [];
    },
    activate: (id, token = '') => backendCall('Activate', id, token),
    deactivate: (id) => backendCall('Deactivate', id),
    // The toplevel surfaces of the program that weston shows: [{x, y, width, height}].
    async surfaces(pid) {
      const { stdout } = await run('weston-debug', ['scene-graph'], {
        env: { ...desktop.env, WAYLAND_DISPLAY: socket },
        timeout: 5000,
      });
      const views = [];
      const re =
        /role xdg_toplevel, PID (\d+),[^\n]*\n\s*position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)/g;
      for (const m of stdout.matchAll(re)) {
        if (Number(m[1]) !== pid) continue;
        const [x, y, x2, y2] = m.slice(2).map(Number);
        views.push({ x, y, width: x2 - x, height: y2 - y });
      }
      return views;
    },
    // A click on weston's output, the pointer coming in from the free strip below it.
    async clickIn(x, y) {
      await desktop.x('mousemove', String(x), '795');
      await desktop.clickAt(x, y);
    },
    // Whether some X11 client holds Control+Alt+Space on Xwayland's root window.
    async xwaylandHotkeyHeld() {
      const env = { ...desktop.env, DISPLAY: xwayland[1] };
      const { stdout } = await run(lib.x11HelperPath(), ['hotkey'], { env });
      return stdout.trim() === 'held';
    },
  });
}

// The main window's content inside its surface: GTK draws the title bar and the
// shadow itself under weston (Adwaita: 26 pixels of shadow beside, 60 above).
async function mainContent(desktop, app) {
  const main = (await desktop.surfaces(app.pid)).find((s) => s.width > 1040);
  return main && { X: main.x + (main.width - 1040) / 2, Y: main.y + 60 };
}

// The quick entry is the program's 732-pixel-wide surface.
async function quickShown(desktop, app) {
  return (await desktop.surfaces(app.pid)).some((s) => s.width === 732);
}

module.exports = { startWaylandDesktop, quickShown, mainContent };
