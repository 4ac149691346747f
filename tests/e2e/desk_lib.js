// Shared steps of the user journeys: a signed-in start, the two windows, the
// stand-in's record, and the small X11 helper.
'use strict';

const { execFile, execFileSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { promisify } = require('node:util');
const { startDesktop, startStandIn, waitFor, ORIGIN, SHOTS } = require('./harness');

const run = promisify(execFile);
const API = '/api/v1';
// A first page load on a loaded machine can take a while.
const SLOW = 30000;

// Builds x11_helper.c once per source version, outside the tree.
let helperPath = null;
function x11Helper() {
  if (helperPath) return helperPath;
  const source = path.join(__dirname, 'x11_helper.c');
  const hash = crypto
    .createHash('sha256')
    .update(fs.readFileSync(source))
    .digest('hex')
    .slice(0, 12);
  const target = path.join(os.tmpdir(), `tolvera-e2e-x11-helper-${hash}`);
  if (!fs.existsSync(target)) {
    const tmp = `${target}.${process.pid}`;
    execFileSync('cc', ['-O1', '-o', tmp, source, '-lX11', '-lXext']);
    fs.renameSync(tmp, target);
  }
  helperPath = target;
  return target;
}

async function control(method, what, body) {
  const res = await fetch(`${ORIGIN}/__control/${what}`, {
    method,
    headers: { 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`control ${what}: ${res.status}`);
  return res.json();
}

// The requests the stand-in recorded under /api/v1, optionally from index `from` on.
function apiRequests(server, method, prefix, from = 0) {
  return server.requests
    .slice(from)
    .filter((r) => r.method === method && r.path.startsWith(API + prefix));
}

function waitForRequest(server, method, prefix, { from = 0, timeout = SLOW } = {}) {
  return waitFor(`${method} ${prefix}`, () => apiRequests(server, method, prefix, from)[0], {
    timeout,
  });
}

// The screen's pixels in a rectangle, as 8-bit RGB bytes, row by row.
async function screenPixels(desktop, x, y, width, height) {
  const { stdout } = await run(
    'import',
    [
      '-display',
      desktop.display,
      '-window',
      'root',
      '-crop',
      `${width}x${height}+${x}+${y}`,
      '-depth',
      '8',
      'rgb:-',
    ],
    { env: desktop.env, encoding: 'buffer', maxBuffer: 64 << 20 },
  );
  return stdout;
}

// Adds desktop helpers the journeys share.
function extend(desktop) {
  const withSize = async (width) => {
    for (const id of await desktop.visibleWindows()) {
      const g = await desktop.geometry(id);
      if (g.WIDTH === width) return { id, ...g };
    }
    return null;
  };
  return Object.assign(desktop, {
    mainWindow: () => withSize(1040),
    quickWindow: () => withSize(732),
    async focusedWindow() {
      return desktop.x('getwindowfocus');
    },
    // The close button of a window manager: a polite request, not a destroy.
    async askToClose(id) {
      await run(x11Helper(), ['close', String(id)], { env: desktop.env });
    },
    // Paints the root window in one colour (hex RRGGBB).
    async paintRoot(colour) {
      await run(x11Helper(), ['root', colour], { env: desktop.env });
    },
    // The window's bounding and input shapes: { bounding: {count, x, y, width, height}, input: … }.
    async shape(id) {
      const { stdout } = await run(x11Helper(), ['shape', String(id)], { env: desktop.env });
      const out = {};
      for (const line of stdout.trim().split('\n')) {
        const [kind, count, x, y, width, height] = line.split(' ');
        out[kind] = {
          count: Number(count),
          x: Number(x),
          y: Number(y),
          width: Number(width),
          height: Number(height),
        };
      }
      return out;
    },
    // Whether a compositing manager runs on the screen.
    async composited() {
      const { stdout } = await run(x11Helper(), ['composited'], { env: desktop.env });
      return stdout.trim() === 'yes';
    },
    // Whether some client holds Control+Alt+Space on the root window.
    async hotkeyHeld() {
      const { stdout } = await run(x11Helper(), ['hotkey'], { env: desktop.env });
      return stdout.trim() === 'held';
    },
    // A left click at a place of the screen. (mousemove --sync waits for a motion that never
    // comes when the pointer is there already.)
    async clickAt(x, y) {
      await desktop.x('mousemove', String(x), String(y));
      await waitFor('the pointer to get there', async () => {
        const at = await desktop.x('getmouselocation', '--shell');
        return at.includes(`X=${x}\n`) && at.includes(`Y=${y}\n`);
      });
      await desktop.x('click', '1');
    },
    // The screen's pixels in a rectangle, as raw RGB bytes.
    pixels(x, y, width, height) {
      return screenPixels(desktop, x, y, width, height);
    },
    // Waits until a rectangle of the screen looks different from `baseline`.
    async waitForChange(what, [x, y, width, height], baseline, options = {}) {
      return waitFor(
        what,
        async () => !(await desktop.pixels(x, y, width, height)).equals(baseline),
        options,
      );
    },
    configDir: path.join(desktop.env.XDG_CONFIG_HOME, 'ro.tolvera.app'),
  });
}

// A desktop whose data directory holds a token of the main account, and the program started on it.
// `prefs` (text) is written as the preferences file first; `on` chooses the desktop
// (window manager, monitors).
async function signedInStart(t, name, { standIn = {}, args = [], prefs = null, before, on } = {}) {
  const server = await startStandIn(t, standIn);
  const desktop = extend(await startDesktop(name, on));
  t.after(() => desktop.close());
  const { token } = await control('POST', 'token', {});
  const dataDir = path.join(desktop.env.XDG_DATA_HOME, 'ro.tolvera.app');
  fs.mkdirSync(dataDir, { recursive: true });
  fs.writeFileSync(path.join(dataDir, 'session'), token, { mode: 0o600 });
  if (prefs !== null) {
    fs.mkdirSync(desktop.configDir, { recursive: true });
    fs.writeFileSync(path.join(desktop.configDir, 'prefs.json'), prefs);
  }
  if (before) await before(server);
  // GTK's file chooser saves its settings; without dconf on the bus it only complains.
  const app = desktop.launch(args, { GSETTINGS_BACKEND: 'memory' });
  return { server, desktop, app, token };
}

// Waits for the main page to have drawn its main screen: the chat thread has been asked for.
async function mainScreen(server, desktop) {
  await waitForRequest(server, 'GET', '/chat');
  return waitFor('the main window', () => desktop.mainWindow(), { timeout: SLOW });
}

// A screenshot once the windows have stopped moving (bubbles rise in, sheets pop up);
// something that never stops (a spinner) gets its picture after a few seconds anyway.
async function shot(desktop, file) {
  let last = null;
  await waitFor(
    'a still screen',
    async () => {
      const now = await desktop.pixels(0, 0, 1280, 800);
      const still = last !== null && now.equals(last);
      last = now;
      return still;
    },
    { timeout: 4000, interval: 150 },
  ).catch(() => {});
  return desktop.screenshot(file);
}

// Keeps a copy of a file beside the screenshots, to look at.
function keep(file, name) {
  fs.mkdirSync(SHOTS, { recursive: true });
  const target = path.join(SHOTS, name);
  fs.copyFileSync(file, target);
  return target;
}

module.exports = {
  API,
  screenPixels,
  SHOTS,
  SLOW,
  control,
  apiRequests,
  waitForRequest,
  extend,
  signedInStart,
  mainScreen,
  shot,
  keep,
  waitFor,
  x11HelperPath: x11Helper,
};
