// Serves the ui/ folder so that the pages run in a plain browser.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const { sendBytes, sendText } = require('./http_util');

const TYPES = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.woff2': 'application/font-woff',
  '.png': 'image/png',
  '.txt': 'text/plain',
  '.svg': 'image/svg+xml',
};

// The settings the program's build hands the pages, plus the development
// switches; query parameters "theme" and "keep" override the options.
function configScript(ctx, query) {
  const config = {
    demoCode: String(ctx.options.demoCode),
    webOrigin: ctx.webOrigin(),
    siteOrigin: ctx.siteOrigin(),
  };
  const theme = query.get('theme') || ctx.options.devTheme;
  const keep = query.has('keep') ? query.get('keep') !== '0' : ctx.options.devKeep;
  let js = `window.TOLVERA_CONFIG=${JSON.stringify(config)};`;
  if (theme) js += `window.DEV_THEME=${JSON.stringify(theme)};`;
  if (keep) js += 'window.DEV_KEEP=true;';
  return `<script>${js.replace(/</g, '\\u003c')}</script>`;
}

function injectConfig(html, script) {
  const at = html.search(/<script\b/i);
  if (at >= 0) return html.slice(0, at) + script + html.slice(at);
  const end = html.search(/<\/body>/i);
  return end >= 0 ? html.slice(0, end) + script + html.slice(end) : html + script;
}

// A request path to a file inside the ui folder, or null.
function resolveFile(uiDir, urlPath) {
  let rel;
  try {
    rel = decodeURIComponent(urlPath);
  } catch {
    return null;
  }
  if (rel.includes('\0')) return null;
  const file = path.resolve(uiDir, '.' + path.posix.normalize('/' + rel));
  if (file !== uiDir && !file.startsWith(uiDir + path.sep)) return null;
  if (file.split(path.sep).some((seg) => seg.startsWith('.'))) return null;
  try {
    return fs.statSync(file).isFile() ? file : null;
  } catch {
    return null;
  }
}

// Like the program's own scheme: a path that names no file gets the main page.
function serveUi(ctx, req, res, urlPath, query) {
  if (req.method !== 'GET' && req.method !== 'HEAD')
    return sendText(res, 405, 'method not allowed');
  const uiDir = path.resolve(ctx.options.uiDir);
  const file =
    resolveFile(uiDir, urlPath === '/' ? '/index.html' : urlPath) ||
    resolveFile(uiDir, '/index.html');
  if (!file) return sendText(res, 404, 'no ui/index.html yet');
  const ext = path.extname(file).toLowerCase();
  const type = TYPES[ext] || 'application/octet-stream';
  let bytes = fs.readFileSync(file);
  if (ext === '.html')
    bytes = Buffer.from(injectConfig(bytes.toString('utf8'), configScript(ctx, query)));
  return sendBytes(res, 200, bytes, type);
}

module.exports = { serveUi, injectConfig, TYPES };
