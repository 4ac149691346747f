#!/usr/bin/env node
// Local stand-in for the Tolvera service: the API under /api/v1, the browser
// sign-in page, the pages' development path and the ui/ folder, with every
// request recorded for the tests.
'use strict';

const http = require('node:http');
const { DEFAULTS, mergeOptions } = require('./options');
const { createState, MAIN_EMAIL } = require('./state');
const { createChat } = require('./chat');
const { handleApi } = require('./api');
const { loginPage } = require('./login');
const { handleDev } = require('./dev');
const { handleControl } = require('./control');
const { serveUi } = require('./ui_files');
const { readBody, tryJson, sendJson } = require('./http_util');
const { issueToken } = require('./auth');

function sleep(ms) {
  return new Promise((r) => setTimeout(r, ms));
}

function createContext(options) {
  const ctx = {
    startOptions: options,
    options,
    url: null,
    requests: [],
    faults: [],
    timers: new Set(),
    nextRequestId: 1,
    mainEmail: MAIN_EMAIL,
    webOrigin: () => ctx.options.webOrigin || ctx.url,
    siteOrigin: () => ctx.options.siteOrigin || ctx.url,
  };
  ctx.reset = (patch = {}) => {
    for (const t of ctx.timers) clearTimeout(t);
    ctx.timers.clear();
    if (ctx.state && ctx.state.dev.signIn) ctx.state.dev.signIn.finish(null);
    ctx.options = mergeOptions(ctx.startOptions, patch);
    ctx.state = createState(ctx.options);
    if (ctx.options.devSignedIn)
      ctx.state.dev.token = issueToken(ctx.state, ctx.state.accounts.get(MAIN_EMAIL), {
        via: 'control',
      });
    ctx.requests.length = 0;
    ctx.faults.length = 0;
  };
  ctx.chat = createChat(ctx);
  ctx.reset();
  return ctx;
}

function matchFault(ctx, method, apiPath, apiPathQuery) {
  const i = ctx.faults.findIndex((f) => {
    if (f.method && f.method !== method) return false;
    if (f.path.endsWith('*')) return apiPathQuery.startsWith(f.path.slice(0, -1));
    return f.path === apiPath || f.path === apiPathQuery;
  });
  if (i < 0) return null;
  const fault = ctx.faults[i];
  fault.hits += 1;
  if (fault.times != null && fault.hits >= fault.times) ctx.faults.splice(i, 1);
  return fault;
}

// Gives true when the fault has answered (or dropped) the request.
async function applyFault(fault, req, res) {
  if (fault.delayMs) await sleep(fault.delayMs);
  if (fault.drop) {
    req.socket.destroy();
    return true;
  }
  if (fault.hang) {
    // With a status, the status line and headers go out and the body never comes.
    if (fault.status)
      res
        .writeHead(fault.status, { 'Content-Type': fault.type || 'application/json' })
        .flushHeaders();
    return true;
  }
  if (fault.status) {
    if (fault.json !== undefined) sendJson(res, fault.status, fault.json);
    else {
      const body = Buffer.from(fault.text || '');
      res.writeHead(fault.status, {
        'Content-Type': fault.type || 'text/plain',
        'Content-Length': body.length,
      });
      res.end(body);
    }
    return true;
  }
  return false;
}

async function handle(ctx, req, res) {
  const url = new URL(req.url, 'http://stand-in');
  const pathname = url.pathname;
  const body = await readBody(req);
  if (pathname.startsWith('/__control/')) {
    return handleControl(
      ctx,
      req,
      res,
      pathname.slice('/__control/'.length),
      url.searchParams,
      body,
    );
  }
  const record = {
    id: ctx.nextRequestId++,
    time: new Date().toISOString(),
    method: req.method,
    path: req.url,
    headers: { ...req.headers },
    body,
    json: tryJson(body),
  };
  ctx.requests.push(record);
  if (ctx.options.log) process.stderr.write(`${req.method} ${req.url}\n`);

  if (pathname === '/api/v1' || pathname.startsWith('/api/v1/')) {
    const apiPath = pathname.slice('/api/v1'.length) || '/';
    const fault = matchFault(ctx, req.method, apiPath, apiPath + url.search);
    if (fault && (await applyFault(fault, req, res))) return;
    if (ctx.options.latencyMs) await sleep(ctx.options.latencyMs);
    return handleApi(ctx, req, res, apiPath, url.searchParams, record);
  }
  const login = /^\/login\/app\/([^/]+)$/.exec(pathname);
  if (login) return loginPage(ctx, req, res, login[1], url.searchParams);
  if (pathname.startsWith('/__dev/'))
    return handleDev(ctx, req, res, pathname.slice('/__dev/'.length), record);
  return serveUi(ctx, req, res, pathname, url.searchParams);
}

// Starts a stand-in; resolves once it listens.
function start(opts = {}) {
  const ctx = createContext(mergeOptions(DEFAULTS, opts));
  const server = http.createServer((req, res) => {
    handle(ctx, req, res).catch((e) => {
      if (!res.headersSent) sendJson(res, 500, { message: String(e && e.message) });
      else res.destroy();
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(ctx.options.port, ctx.options.host, () => {
      const port = server.address().port;
      ctx.url = `http://${ctx.options.host}:${port}`;
      resolve({
        url: ctx.url,
        port,
        apiBase: ctx.url + '/api/v1',
        requests: ctx.requests,
        get state() {
          return ctx.state;
        },
        get options() {
          return ctx.options;
        },
        ctx,
        close() {
          for (const t of ctx.timers) clearTimeout(t);
          if (ctx.state.dev.signIn) ctx.state.dev.signIn.finish(null);
          return new Promise((done) => {
            server.close(() => done());
            server.closeAllConnections();
          });
        },
      });
    });
  });
}

// "--port 8080", "--reply-delay-ms=500", "--fixed-code 123456", "--unfinished".
function parseArgs(argv) {
  const opts = {};
  const camel = (s) => s.replace(/-([a-z])/g, (_m, c) => c.toUpperCase());
  for (let i = 0; i < argv.length; i++) {
    const m = /^--([a-z][a-zA-Z-]*)(?:=(.*))?$/.exec(argv[i]);
    if (!m) throw new Error(`unexpected argument ${argv[i]}`);
    const key = camel(m[1]);
    if (!(key in DEFAULTS)) throw new Error(`unknown option --${m[1]}`);
    let raw = m[2];
    if (raw === undefined)
      raw = argv[i + 1] !== undefined && !argv[i + 1].startsWith('--') ? argv[++i] : 'true';
    let value;
    try {
      value = JSON.parse(raw);
    } catch {
      value = raw;
    }
    opts[key] = key === 'fixedCode' || key === 'demoCode' ? String(raw) : value;
  }
  return opts;
}

function fail(e) {
  process.stderr.write(`stand-in: ${e.message}\n`);
  process.exit(1);
}

if (require.main === module) {
  let opts;
  try {
    opts = parseArgs(process.argv.slice(2));
  } catch (e) {
    fail(e);
  }
  if (opts.port === undefined && process.env.PORT) opts.port = Number(process.env.PORT);
  start(opts).then((s) => {
    process.stdout.write(`listening ${s.url}\n`);
    const stop = () => s.close().then(() => process.exit(0));
    process.on('SIGTERM', stop);
    process.on('SIGINT', stop);
  }, fail);
}

module.exports = { start, parseArgs };
