// Opens a page with the program's bridge scripts over the stand-in's
// development path (bridge_scripts.js), so that the tests can send it
// application events and see the ones it sends. Commands go to the
// development path, where they are recorded.
'use strict';

const { startStandIn, newContext, devCalls, waitFor } = require('./harness');
const { devBridge } = require('./bridge_scripts');

// Lets a test decide whether the page has the focus and whether it is hidden.
function installFocusAndVisibility() {
  window.__focused = true;
  let hidden = false;
  document.hasFocus = () => window.__focused;
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
  // Like a real page, a change of visibility is announced.
  Object.defineProperty(window, '__hidden', {
    configurable: true,
    get: () => hidden,
    set: (value) => {
      if (hidden === !!value) return;
      hidden = !!value;
      document.dispatchEvent(new Event('visibilitychange'));
    },
  });
}

const START = new Date('2025-03-14T09:00:00Z').getTime();

// Options: `standIn` (its options) or `server`; `shell` (default true) for the
// program's bridge; `clock` to start the page on a paused fake clock that
// only `page.clock.runFor` moves; `storage` (local storage before load);
// `init`, a further script run before the page's own;
// `query`; and context options (locale, colorScheme, viewport…).
async function openShellPage(t, file, opts = {}) {
  const {
    standIn = {},
    server: given,
    shell = true,
    clock = false,
    storage,
    init,
    query = {},
    ...contextOpts
  } = opts;
  const server = given || (await startStandIn(t, standIn));
  const context = await newContext(t, contextOpts);
  if (clock) {
    await context.clock.install({ time: START });
    await context.clock.pauseAt(START + 1000);
  }
  if (storage) {
    await context.addInitScript((items) => {
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
    }, storage);
  }
  if (shell) await context.addInitScript(devBridge());
  await context.addInitScript(installFocusAndVisibility);
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e && e.stack ? e.stack : e)));
  const qs = new URLSearchParams(query).toString();
  await page.goto(`${server.url}/${file}${qs ? '?' + qs : ''}`, { waitUntil: 'load' });
  return { server, context, page, errors };
}

// The events the page sent, by name.
const emitted = (page) => page.evaluate(() => window.__fake.emitted.map((e) => e.name));

// Arguments of every call of a command that reached the stand-in.
const argsOf = (server, command) => devCalls(server, command).map((c) => c.args);

// Waits until `n` calls of a command have been answered, then lets the page
// run what follows the answer before it looks.
async function settled(page, cmd, n = 1) {
  await waitFor(
    () =>
      page
        .evaluate((c) => window.__fake.settled.filter((x) => x === c).length, cmd)
        .then((k) => k >= n),
    {
      message: `${n} answered ${cmd}`,
    },
  );
  // A round trip of its own: the page's continuations after the answer have run by then.
  await page.evaluate(() => 0);
}

// Waits until every command the page has called has been answered.
async function quiet(page) {
  await waitFor(
    () => page.evaluate(() => window.__fake.calls.length === window.__fake.settled.length),
    {
      message: 'every call answered',
    },
  );
  await page.evaluate(() => 0);
}

// Holds back the answers to the page's calls of a command until the returned
// function is called; the calls themselves go out at once, as with the shell.
async function hold(page, cmd) {
  let release;
  const released = new Promise((r) => (release = r));
  await page.route(`**/__dev/${cmd}`, async (route) => {
    try {
      const response = await route.fetch();
      await released;
      await route.fulfill({ response });
    } catch {
      // The test ended, and its stand-in or page went, while this answer was held.
      await route.abort().catch(() => {});
    }
  });
  return release;
}

// Moves the paused clock on by `ms`, then waits until `count()` reaches `want`.
async function tick(page, ms, count, want, message) {
  await page.clock.runFor(ms);
  if (count) await waitFor(async () => (await count()) >= want, { message });
}

module.exports = { openShellPage, emitted, argsOf, settled, quiet, hold, tick, waitFor };
