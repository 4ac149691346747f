// The end of the program under AddressSanitizer and UndefinedBehaviorSanitizer:
// the tray's quit while a browser sign-in waits and requests are in flight,
// SIGTERM, SIGINT and SIGHUP all end with status 0, no sanitizer report, and no
// tray pictures left behind; so do the signals in the program's first moments.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { startDesktop, startStandIn, waitFor, ROOT } = require('./harness');
const lib = require('./journey_lib');

const ASAN_BIN = process.env.TOLVERA_E2E_ASAN_BIN || path.join(ROOT, 'build-e2e-asan', 'tolvera');
const SANITIZER = /AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|runtime error:/;
// Windows, web views and the libraries keep memory to the end: leaks are not the point here.
const SANITIZER_ENV = { ASAN_OPTIONS: 'detect_leaks=0', UBSAN_OPTIONS: 'print_stacktrace=1' };
const PICTURES = 10;
// Places in the main window (1040 by 700): the account button and the sheet's sign-out.
const ACCOUNT_BUTTON = [150, 662];
const SIGN_OUT = [326, 518];

// A StatusNotifierWatcher on the desktop's bus, as a panel runs one.
async function startWatcher(desktop) {
  const watcher = spawn('/usr/bin/python3', [path.join(__dirname, 'sni_watcher.py')], {
    env: desktop.env,
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  watcher.exited = new Promise((resolve) => watcher.on('exit', resolve));
  desktop.children.push(watcher);
  await new Promise((resolve, reject) => {
    watcher.stdout.on('data', (d) => String(d).includes('ready') && resolve());
    watcher.on('exit', () => reject(new Error('the watcher ended')));
  });
}

const trayFolders = (desktop) =>
  fs.readdirSync(desktop.env.XDG_RUNTIME_DIR).filter((name) => name.startsWith('tray-icons'));

// The sanitized program signed in, its main screen up, and every picture call
// of its chat held by the service.
async function sanitizedStart(t, name) {
  const server = await startStandIn(t);
  const desktop = await startDesktop(name);
  t.after(() => desktop.close());
  await startWatcher(desktop);
  const browser = lib.installFakeBrowser(desktop, ASAN_BIN);
  browser.hold(true);
  const { token } = await lib.control(server, 'POST', 'token', {});
  fs.mkdirSync(lib.dataDir(desktop), { recursive: true });
  fs.writeFileSync(lib.tokenFile(desktop), token, { mode: 0o600 });
  await lib.control(server, 'POST', 'state', {
    messages: Array.from({ length: PICTURES }, (_, i) => ({
      role: 'user',
      body: `plate ${i}`,
      photo: true,
    })),
  });
  await lib.control(server, 'POST', 'fault', { method: 'GET', path: '/chat/photo/*', hang: true });

  const child = desktop.launchWith(ASAN_BIN, [], { ...SANITIZER_ENV, GSETTINGS_BACKEND: 'memory' });
  const win = await lib.waitMainWindow(desktop, child);
  await lib.screens.main(desktop, win);
  await waitFor(
    'the held picture calls',
    () => lib.apiRequests(server, 'GET', '/chat/photo/*').length >= PICTURES,
    { timeout: lib.SLOW },
  );
  await waitFor('the tray pictures', () => trayFolders(desktop).length === 1, {
    timeout: lib.SLOW,
  });
  return { server, desktop, browser, child, win };
}

async function endedCleanly(desktop, child, status) {
  assert.equal(status, 0, child.output);
  assert.doesNotMatch(child.output, SANITIZER);
  assert.deepEqual(trayFolders(desktop), [], 'the tray pictures are removed');
}

test(
  'end: the tray quit while a browser sign-in waits and requests are in flight',
  {
    skip: !fs.existsSync(ASAN_BIN) && `no sanitized build at ${ASAN_BIN}`,
  },
  async (t) => {
    const { server, desktop, browser, child, win } = await sanitizedStart(t, 'end-tray');
    await lib.click(desktop, win, ...ACCOUNT_BUTTON);
    await lib.screens.sheet(desktop, win);
    const from = server.requests.length;
    await lib.click(desktop, win, ...SIGN_OUT);
    await lib.waitRequest(server, 'POST', '/auth/logout', { from });
    await lib.screens.gate(desktop, win);
    // The provider buttons come before the e-mail field, which has the focus.
    await lib.key(desktop, win, 'shift+Tab', 'shift+Tab', 'Return');
    await browser.call(0, 'link');
    await lib.screens.notEmailStage(desktop, win);

    await endedCleanly(desktop, child, await lib.quitByTray(desktop, child));
    assert.deepEqual(lib.apiRequests(server, 'POST', '/auth/handoff'), []);
  },
);

for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
  test(
    `end: ${signal} while requests are in flight ends as the tray's quit does`,
    {
      skip: !fs.existsSync(ASAN_BIN) && `no sanitized build at ${ASAN_BIN}`,
    },
    async (t) => {
      const { desktop, child } = await sanitizedStart(t, `end-${signal.toLowerCase()}`);
      child.kill(signal);
      await endedCleanly(desktop, child, await child.exited);
    },
  );
}

// Whether the process catches SIGHUP, SIGINT and SIGTERM yet (its SigCgt mask).
function catchesEndSignals(pid) {
  let status;
  try {
    status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  } catch (_) {
    return false;
  }
  const mask = BigInt('0x' + (/^SigCgt:\s*([0-9a-f]+)/m.exec(status) || [0, '0'])[1]);
  return [1n, 2n, 15n].every((signal) => (mask >> (signal - 1n)) & 1n);
}

// A signal in the first moments (as soon as main has begun, before the single
// instance is registered, while the configuration is built, while the windows
// are made) ends the program in order, never by the signal's default.
test(
  'end: signals from the first moment end with status 0 and leave nothing behind',
  {
    skip: !fs.existsSync(ASAN_BIN) && `no sanitized build at ${ASAN_BIN}`,
  },
  async (t) => {
    await startStandIn(t);
    const desktop = await startDesktop('end-early');
    t.after(() => desktop.close());
    await startWatcher(desktop);
    const cases = [];
    for (const signal of ['SIGTERM', 'SIGINT', 'SIGHUP']) {
      for (const delay of [0, 200]) cases.push({ signal, delay });
    }
    for (const { signal, delay } of cases) {
      const child = desktop.launchWith(ASAN_BIN, [], {
        ...SANITIZER_ENV,
        GSETTINGS_BACKEND: 'memory',
      });
      // Before main nothing can catch a signal: the count starts there.
      await waitFor('the handlers', () => catchesEndSignals(child.pid), { interval: 1 });
      await new Promise((resolve) => setTimeout(resolve, delay));
      child.kill(signal);
      const status = await child.exited;
      const what = `${signal} after ${delay} ms`;
      assert.equal(status, 0, `${what}: ${child.output}`);
      assert.doesNotMatch(child.output, SANITIZER, what);
      await waitFor(`no tray pictures after ${what}`, () => trayFolders(desktop).length === 0);
    }
  },
);
