// Page-test helpers: a stand-in service per test, one Chromium per test
// process with a fresh context per page, waits with deadlines, screenshots.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { after } = require('node:test');
const { start } = require('../../tools/stand-in/server');

const ROOT = path.resolve(__dirname, '..', '..');
const SCREENSHOTS = path.join(ROOT, 'build', 'screenshots');

let browserPromise = null;

// Closes the shared browser when the file's tests are done.
after(async () => {
  if (browserPromise) await (await browserPromise).close();
});

function browser() {
  if (!browserPromise) {
    const { chromium } = require('playwright-core');
    browserPromise = chromium.launch({ executablePath: '/usr/bin/chromium', headless: true });
  }
  return browserPromise;
}

// A stand-in of its own for the test `t`, closed when the test ends.
async function startStandIn(t, options = {}) {
  const server = await start({ port: 0, ...options });
  t.after(() => server.close());
  return server;
}

// A fresh browser context (own storage, language, colour scheme).
async function newContext(
  t,
  {
    locale = 'ro-RO',
    colorScheme = 'light',
    viewport = { width: 1180, height: 760 },
    ...rest
  } = {},
) {
  const context = await (await browser()).newContext({ locale, colorScheme, viewport, ...rest });
  t.after(() => context.close());
  return context;
}

// Opens a ui page served by a stand-in. Options: `standIn` (its options, when
// no `server` is given), `query` (e.g. {theme: 'dark', keep: 1}), `storage`
// (local storage set before the page's scripts run), `init` (a script run
// before them), and context options (locale, colorScheme, viewport…).
// `errors` collects uncaught page errors and console errors.
async function openPage(t, file = 'index.html', opts = {}) {
  const {
    standIn = {},
    server: given,
    query = {},
    storage,
    init,
    wait = 'load',
    ...contextOpts
  } = opts;
  const server = given || (await startStandIn(t, standIn));
  const context = await newContext(t, contextOpts);
  if (storage) {
    await context.addInitScript((items) => {
      if (sessionStorage.getItem('__harness_seeded')) return;
      for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
      sessionStorage.setItem('__harness_seeded', '1');
    }, storage);
  }
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e && e.stack ? e.stack : e)));
  page.on('console', (m) => {
    if (m.type() === 'error') errors.push(m.text());
  });
  const qs = new URLSearchParams(query).toString();
  await page.goto(`${server.url}/${file}${qs ? '?' + qs : ''}`, { waitUntil: wait });
  return { server, context, page, errors };
}

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

// Polls `fn` (sync or async) until it gives a truthy value, which is returned.
async function waitFor(fn, { timeout = 10000, interval = 25, message = 'condition' } = {}) {
  const deadline = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
      last = v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > deadline) {
      const why = last instanceof Error ? `: ${last.message}` : '';
      throw new Error(`timed out after ${timeout} ms waiting for ${message}${why}`);
    }
    await sleep(interval);
  }
}

// Saves a screenshot as build/screenshots/<name>.png and gives its path.
async function screenshot(page, name, opts = {}) {
  fs.mkdirSync(SCREENSHOTS, { recursive: true });
  const file = path.join(SCREENSHOTS, `${name.replace(/[^\w.-]+/g, '_')}.png`);
  await page.screenshot({ path: file, ...opts });
  return file;
}

// The requests the stand-in's API received, paths below /api/v1, optionally
// filtered by method and by path (a string prefix or a RegExp).
function apiRequests(server, method = null, pathMatch = null) {
  return server.requests
    .filter((r) => r.path.startsWith('/api/v1/'))
    .map((r) => ({ ...r, apiPath: r.path.slice('/api/v1'.length) }))
    .filter((r) => !method || r.method === method)
    .filter(
      (r) =>
        !pathMatch ||
        (pathMatch instanceof RegExp ? pathMatch.test(r.apiPath) : r.apiPath.startsWith(pathMatch)),
    );
}

// The development-path commands the pages posted, in order: {command, args}.
function devCalls(server, command = null) {
  return server.requests
    .filter((r) => r.path.startsWith('/__dev/'))
    .map((r) => ({ command: r.path.slice('/__dev/'.length), args: r.json }))
    .filter((c) => !command || c.command === command);
}

// A request from Node to the stand-in: {status, headers, text, json}.
async function request(server, method, urlPath, { json, token, headers = {}, body } = {}) {
  const h = { ...headers };
  if (token) h.Authorization = `Bearer ${token}`;
  let payload = body;
  if (json !== undefined) {
    payload = JSON.stringify(json);
    h['Content-Type'] = 'application/json';
  }
  const res = await fetch(server.url + urlPath, {
    method,
    headers: h,
    body: payload,
    redirect: 'manual',
  });
  const text = await res.text();
  let parsed;
  try {
    parsed = JSON.parse(text);
  } catch {
    parsed = undefined;
  }
  return { status: res.status, headers: res.headers, text, json: parsed };
}

// Signs the development path in as an account (default: the main one).
async function signInDev(server, email) {
  const r = await request(server, 'POST', '/__control/token', { json: { email, dev: true } });
  return r.json.token;
}

module.exports = {
  ROOT,
  SCREENSHOTS,
  browser,
  startStandIn,
  newContext,
  openPage,
  waitFor,
  screenshot,
  apiRequests,
  devCalls,
  request,
  signInDev,
};
