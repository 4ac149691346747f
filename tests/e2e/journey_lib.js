// Helpers for the sign-in and account journeys: the main window, keyboard and
// mouse through xdotool, pixel probes that tell the page's screens apart, the
// program's files, and the requests the stand-in received.
'use strict';

const { execFile, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { promisify } = require('node:util');
const { waitFor } = require('./harness');
const { tray, QUIT } = require('./tray_lib');

const run = promisify(execFile);
// A first page load on a loaded machine can take long.
const SLOW = 60000;

// The visible window of the given width (main 1040, quick entry 732), or null.
async function windowOfWidth(desktop, width) {
  for (const id of await desktop.visibleWindows()) {
    const g = await desktop.geometry(id).catch(() => null);
    if (g && g.WIDTH === width) return { id, ...g };
  }
  return null;
}

const mainWindow = (desktop) => windowOfWidth(desktop, 1040);

// Waits for the main window of the program `child`; when it never comes, the error tells
// how the program stands, which windows show (with their sizes) and what it wrote.
async function waitMainWindow(desktop, child) {
  return waitFor('the main window', () => mainWindow(desktop), { timeout: SLOW }).catch(
    async (e) => {
      await desktop.screenshot('failed-the-main-window.png').catch(() => {});
      const status = child.exitCode ?? child.signalCode ?? 'running';
      const windows = [];
      for (const id of await desktop.visibleWindows()) {
        windows.push({ id, ...(await desktop.geometry(id).catch(() => ({}))) });
      }
      throw new Error(
        `${e.message} (program ${status}; windows ${JSON.stringify(windows)}; output ${JSON.stringify(child.output.slice(-2000))})`,
      );
    },
  );
}

async function startProgram(desktop, args = [], env = {}) {
  const child = desktop.launch(args, env);
  const win = await waitMainWindow(desktop, child);
  return { child, win };
}

// Ends the program the way a user does: "quit" in the tray menu.
async function quitByTray(desktop, child) {
  const menu = tray(desktop);
  await waitFor('the tray menu', async () => (await menu.layout()).length === 3, { timeout: SLOW });
  await menu.click(QUIT);
  return child.exited;
}

// Gives the window the keyboard (no window manager does it).
async function focus(desktop, win) {
  await desktop.x('windowfocus', '--sync', win.id);
}

async function type(desktop, win, text) {
  await focus(desktop, win);
  await desktop.x('type', '--delay', '40', '--window', win.id, text);
}

async function key(desktop, win, ...keys) {
  await focus(desktop, win);
  for (const k of keys) await desktop.x('key', '--window', win.id, k);
}

// A left click at a point in the window's own coordinates.
async function click(desktop, win, x, y) {
  await desktop.x('mousemove', '--window', win.id, String(x), String(y));
  await desktop.x('click', '1');
}

// The colours [[r, g, b], …] of a w×h area of a window, row by row.
async function pixels(desktop, win, x, y, w = 1, h = 1) {
  const { stdout } = await run(
    'import',
    [
      '-display',
      desktop.display,
      '-window',
      win.id,
      '-crop',
      `${w}x${h}+${x}+${y}`,
      '-depth',
      '8',
      'txt:-',
    ],
    { env: desktop.env, maxBuffer: 1 << 24 },
  );
  return [...stdout.matchAll(/: \((\d+),(\d+),(\d+)/g)].map((m) => [
    Number(m[1]),
    Number(m[2]),
    Number(m[3]),
  ]);
}

// Waits until some pixel of the area (with `every`, each one) passes `test`;
// on a time-out the screen is kept as failed-<what>.png.
async function waitArea(
  desktop,
  win,
  what,
  [x, y, w = 1, h = 1],
  test,
  { every = false, timeout = SLOW } = {},
) {
  let seen = null;
  try {
    return await waitFor(
      what,
      async () => {
        seen = await pixels(desktop, win, x, y, w, h);
        return seen.length > 0 && (every ? seen.every(test) : seen.some(test));
      },
      { timeout, interval: 200 },
    );
  } catch (e) {
    await desktop.screenshot(`failed-${what.replace(/\W+/g, '-')}.png`).catch(() => {});
    throw new Error(`${e.message} (area ${x},${y} ${w}x${h} starts with ${seen && seen[0]})`);
  }
}

// Whether no pixel of the area passes `test` right now.
async function noArea(desktop, win, [x, y, w = 1, h = 1], test) {
  return !(await pixels(desktop, win, x, y, w, h)).some(test);
}

const isHero = ([r, g, b]) => r < 110 && g < 80 && b > 50 && b > g;
const isBlack = ([r, g, b]) => r < 30 && g < 30 && b < 30;
const isLight = ([r, g, b]) => r > 200 && g > 200 && b > 190;
const isAmber = ([r, g, b]) => r > 220 && g > 140 && g < 190 && b < 110;
const isRed = ([r, g, b]) => r > 140 && g < 90 && b < 90;

const ERROR_LINE = { code: [609, 362, 300, 14], email: [609, 470, 360, 26] };

const DELETE_BUTTON = [300, 436, 60, 20];

// The screens of the main page, told apart by a few pixels of the fixed-size window.
const screens = {
  // The sign-in screen: its left half is the dark hero.
  gate: (desktop, win) => waitArea(desktop, win, 'the sign-in screen', [60, 350], isHero),
  // The e-mail stage: the black "Apple" button at the top of the form.
  // It takes the keys once its field has the focus: the field's amber border, which
  // can come a moment after the form is drawn on a loaded machine.
  emailStage: async (desktop, win) => {
    await waitArea(desktop, win, 'the e-mail stage', [955, 226, 6, 8], isBlack, { every: true });
    await waitArea(desktop, win, 'the e-mail field to have the focus', [606, 380, 6, 120], isAmber);
  },
  // Another stage (code, browser wait) has replaced it.
  notEmailStage: (desktop, win) =>
    waitArea(desktop, win, 'another sign-in stage', [955, 226, 6, 8], (c) => !isBlack(c), {
      every: true,
    }),
  // The error line under the field, in the code stage and in the e-mail stage.
  codeError: (desktop, win) => waitArea(desktop, win, 'the error line', ERROR_LINE.code, isRed),
  emailError: (desktop, win) => waitArea(desktop, win, 'the error line', ERROR_LINE.email, isRed),
  // The account sheet: its dark head over the chat.
  sheet: (desktop, win) =>
    waitArea(desktop, win, 'the account sheet', [480, 170, 20, 4], isHero, { every: true }),
  // The deletion view asks to send a code: its amber button.
  deleteFirstStage: (desktop, win) =>
    waitArea(desktop, win, 'the deletion view', DELETE_BUTTON, isAmber, { every: true }),
  // The code has been sent: the field stands where that button was.
  async deleteCodeStage(desktop, win) {
    await screens.sheet(desktop, win);
    await waitArea(desktop, win, 'the deletion code field', DELETE_BUTTON, (c) => !isAmber(c), {
      every: true,
    });
  },
  // "Șterge contul definitiv" has turned usable (full red).
  deleteReady: (desktop, win) =>
    waitArea(desktop, win, 'the usable delete button', [300, 446, 60, 20], isRed, { every: true }),
  // The main screen: the light day column with the dark avatar of the account button.
  async main(desktop, win) {
    await waitArea(
      desktop,
      win,
      'the account button',
      [28, 656, 4, 12],
      ([r, g]) => r < 100 && g < 80,
    );
    await waitArea(desktop, win, 'the day column', [60, 350], isLight);
  },
};

// A default browser for http and https in the throw-away home: a script that
// asks the page it is given where it leads (the stand-in's sign-in page answers
// with a redirect to the login link) and opens that link with the program, as
// a browser hands a link of another scheme to its handler. While the file
// `hold` exists it only notes the link; while `gio` exists it opens the link
// through the desktop, which finds the program's own handler entry; while
// `xdg` exists it hands the link to xdg-open with no desktop to detect, so
// xdg-open reads the handler entry itself (its generic mode), as browsers do
// under i3, openbox and other bare sessions. Every call is logged.
// With `entry: false` the desktop knows the browser by no desktop entry (only $BROWSER can name it).
function installFakeBrowser(desktop, bin, { entry = true } = {}) {
  const dir = path.join(desktop.dir, 'browser');
  fs.mkdirSync(dir, { recursive: true });
  const log = path.join(dir, 'log');
  const script = path.join(dir, 'fake-browser');
  fs.writeFileSync(
    script,
    `#!/bin/sh
echo "open $1" >> '${log}'
link=$(curl -s -o /dev/null -w '%{redirect_url}' "$1")
echo "link $link" >> '${log}'
[ -e '${dir}/hold' ] && exit 0
if [ -e '${dir}/gio' ]; then gio open "$link" 2>> '${log}'
elif [ -e '${dir}/xdg' ]; then env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u GNOME_DESKTOP_SESSION_ID -u KDE_FULL_SESSION xdg-open "$link" 2>> '${log}'
else '${bin}' "$link"; fi
echo "exit $?" >> '${log}'
`,
    { mode: 0o755 },
  );
  const apps = path.join(desktop.env.XDG_DATA_HOME, 'applications');
  fs.mkdirSync(apps, { recursive: true });
  if (entry) {
    fs.writeFileSync(
      path.join(apps, 'fake-browser.desktop'),
      `[Desktop Entry]
Type=Application
Name=Fake Browser
Exec=${script} %u
MimeType=x-scheme-handler/http;x-scheme-handler/https;
`,
    );
    fs.mkdirSync(desktop.env.XDG_CONFIG_HOME, { recursive: true });
    fs.writeFileSync(
      path.join(desktop.env.XDG_CONFIG_HOME, 'mimeapps.list'),
      `[Default Applications]
x-scheme-handler/http=fake-browser.desktop
x-scheme-handler/https=fake-browser.desktop
`,
    );
    // GIO finds handlers through mimeinfo.cache.
    execFileSync('update-desktop-database', [apps]);
  }
  const flag = (name, on) =>
    on
      ? fs.writeFileSync(path.join(dir, name), '')
      : fs.rmSync(path.join(dir, name), { force: true });
  const lines = () =>
    fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean) : [];
  return {
    dir,
    apps,
    script,
    lines,
    hold: (on) => flag('hold', on),
    viaDesktop: (on) => flag('gio', on),
    viaXdgOpen: (on) => flag('xdg', on),
    // The lines of the call that starts at the `n`th "open" line, once one with `word` is there.
    async call(n, word, timeout = SLOW) {
      return waitFor(
        `fake browser call ${n} to log "${word}"`,
        () => {
          const calls = lines()
            .join('\n')
            .split(/^(?=open )/m)
            .filter(Boolean);
          const call = calls[n] && calls[n].split('\n').filter(Boolean);
          return call && call.some((l) => l.startsWith(word + ' ')) && call;
        },
        { timeout },
      );
    },
  };
}

// Processes (other than the desktop's own Xvfb and bus) whose HOME is the throw-away home.
function processesOf(desktop) {
  const mine = [];
  for (const pid of fs.readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const env = fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0');
      if (!env.includes(`HOME=${desktop.home}`)) continue;
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'latin1').split('\0')[0];
      mine.push({ pid: Number(pid), cmd });
    } catch {
      // Gone meanwhile, or not ours to read.
    }
  }
  return mine;
}

// The token file and the data directory of the throw-away home.
const dataDir = (desktop) => path.join(desktop.env.XDG_DATA_HOME, 'ro.tolvera.app');
const tokenFile = (desktop) => path.join(dataDir(desktop), 'session');

function readToken(desktop) {
  try {
    return fs.readFileSync(tokenFile(desktop), 'utf8');
  } catch {
    return null;
  }
}

// Recorded requests below /api/v1 with this method and exact path (a
// trailing "*" makes it a prefix), from index `from` on.
function apiRequests(server, method, apiPath, from = 0) {
  const prefix = apiPath.endsWith('*');
  const full = `/api/v1${prefix ? apiPath.slice(0, -1) : apiPath}`;
  return server.requests
    .slice(from)
    .filter((r) => r.method === method && (prefix ? r.path.startsWith(full) : r.path === full));
}

function waitRequest(server, method, apiPath, { from = 0, timeout = SLOW } = {}) {
  return waitFor(`${method} ${apiPath}`, () => apiRequests(server, method, apiPath, from)[0], {
    timeout,
  });
}

// The stand-in's control API, as a mail box or a browser would use it.
async function control(server, method, what, body) {
  const res = await fetch(`${server.url}/__control/${what}`, {
    method,
    headers: body ? { 'content-type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
  });
  if (!res.ok) throw new Error(`control ${what}: ${res.status}`);
  return res.json();
}

module.exports = {
  SLOW,
  windowOfWidth,
  mainWindow,
  startProgram,
  waitMainWindow,
  quitByTray,
  focus,
  type,
  key,
  click,
  pixels,
  waitArea,
  noArea,
  isRed,
  ERROR_LINE,
  screens,
  installFakeBrowser,
  processesOf,
  dataDir,
  tokenFile,
  readToken,
  apiRequests,
  waitRequest,
  control,
};
