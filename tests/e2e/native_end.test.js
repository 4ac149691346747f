// The end of the program under AddressSanitizer and UndefinedBehaviorSanitizer:
// the tray's quit while a browser sign-in waits and requests are in flight,
// SIGTERM and SIGINT all end with status 0, no sanitizer report, and no tray
// pictures left behind.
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

for (const signal of ['SIGTERM', 'SIGINT']) {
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
