// Shared set-up for the core page tests: core.js in a Node vm with stubbed
// browser globals, a static server for ui/, and a Chromium launcher.
const fs = require('node:fs');
const path = require('node:path');
const http = require('node:http');
const vm = require('node:vm');
const { bridgeScript } = require('./bridge_scripts');

const UI = path.join(__dirname, '..', '..', 'ui');
const CORE = fs.readFileSync(path.join(UI, 'core.js'), 'utf8');

function memoryStorage(initial = {}) {
  const m = new Map(Object.entries(initial));
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => m.set(k, String(v)),
    removeItem: (k) => m.delete(k),
    _map: m,
  };
}

// Loads core.js into a fresh context. `nav` is the web view's language
// (undefined for none), `stored` the local storage content; `answer`, when
// given, installs the program's bridge (bridge_scripts.js) with it as the
// native side's command handler: (cmd, args) → the answer or a promise of it,
// rejected with the error text.
function loadCore({ nav, stored = {}, answer } = {}) {
  const storage = memoryStorage(stored);
  const window = {};
  const ctx = vm.createContext({
    window,
    document: new EventTarget(),
    CustomEvent,
    navigator: { language: nav, languages: nav ? [nav] : [] },
    localStorage: storage,
    Intl,
    setTimeout,
    nativeAnswer: (cmd, args) => Promise.resolve(answer(cmd, args)).then((v) => JSON.stringify(v)),
  });
  if (answer) vm.runInContext(bridgeScript('nativeAnswer'), ctx, { filename: 'bridge_scripts.js' });
  vm.runInContext(CORE, ctx, { filename: 'core.js' });
  const run = (expr) => vm.runInContext(expr, ctx);
  // Values built inside the context have its own prototypes; JSON crosses cleanly.
  const json = (expr) => JSON.parse(run(`JSON.stringify(${expr})`));
  return { ctx, run, json, storage };
}

// The packaged files' types, as the stand-in serves them.
const { TYPES } = require('../../tools/stand-in/ui_files');

// Serves ui/ on 127.0.0.1 at a free port. `routes` maps a path to a handler
// (req, res, body) that answers instead of the file. Every request is recorded.
function serveUi(routes = {}) {
  const requests = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      const url = new URL(req.url, 'http://x');
      requests.push({ method: req.method, path: url.pathname, headers: req.headers, body });
      const route = routes[url.pathname];
      if (route) return route(req, res, body);
      const file = path.join(UI, path.normalize(url.pathname));
      if (
        !file.startsWith(UI + path.sep) ||
        !fs.existsSync(file) ||
        fs.statSync(file).isDirectory()
      ) {
        res.writeHead(404);
        return res.end();
      }
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
      });
      res.end(fs.readFileSync(file));
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const base = `http://127.0.0.1:${server.address().port}`;
      resolve({ base, requests, close: () => new Promise((r) => server.close(r)) });
    });
  });
}

// A page that loads only the shared style sheet and script.
const PAGE =
  '<!doctype html><html lang="ro"><head><meta charset="utf-8">' +
  '<link rel="stylesheet" href="app.css"></head><body><div id="app"></div>' +
  '<script src="core.js"></script></body></html>';

function pageRoute(html = PAGE) {
  return (req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(html);
  };
}

async function launch() {
  const { chromium } = require('playwright-core');
  return chromium.launch({ executablePath: '/usr/bin/chromium' });
}

module.exports = { loadCore, serveUi, pageRoute, launch, UI };
