// Small HTTP helpers: bodies, JSON answers, multipart forms, Base64 checks.
'use strict';

const crypto = require('node:crypto');

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', reject);
  });
}

// Parses a body as JSON when it is one; undefined otherwise.
function tryJson(buf) {
  if (!buf || buf.length === 0) return undefined;
  try {
    return JSON.parse(buf.toString('utf8'));
  } catch {
    return undefined;
  }
}

function sendJson(res, status, value, headers = {}) {
  const body = Buffer.from(JSON.stringify(value));
  res.writeHead(status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': body.length,
    'Cache-Control': 'no-store',
    ...headers,
  });
  res.end(body);
}

function sendText(res, status, text, type = 'text/plain; charset=utf-8') {
  const body = Buffer.from(text);
  res.writeHead(status, {
    'Content-Type': type,
    'Content-Length': body.length,
    'Cache-Control': 'no-store',
  });
  res.end(body);
}

function sendBytes(res, status, bytes, type) {
  res.writeHead(status, {
    'Content-Type': type,
    'Content-Length': bytes.length,
    'Cache-Control': 'no-store',
  });
  res.end(bytes);
}

// Parses multipart/form-data into parts {name, filename, contentType, data}.
// Gives null when the type or the framing is wrong; an empty body is a form
// without parts.
function parseMultipart(contentType, body) {
  const m = /^multipart\/form-data\s*;.*boundary=(?:"([^"]+)"|([^\s;]+))/i.exec(contentType || '');
  if (!m) return null;
  const boundary = m[1] || m[2];
  if (body.length === 0) return [];
  const delim = Buffer.from('--' + boundary);
  const parts = [];
  let pos = body.indexOf(delim);
  if (pos !== 0) return null;
  for (;;) {
    pos += delim.length;
    if (body.slice(pos, pos + 2).toString() === '--') return parts;
    if (body.slice(pos, pos + 2).toString() !== '\r\n') return null;
    pos += 2;
    const headEnd = body.indexOf('\r\n\r\n', pos);
    if (headEnd < 0) return null;
    const head = body.slice(pos, headEnd).toString('utf8');
    const next = body.indexOf(Buffer.concat([Buffer.from('\r\n'), delim]), headEnd + 4);
    if (next < 0) return null;
    const part = {
      name: null,
      filename: null,
      contentType: null,
      data: body.slice(headEnd + 4, next),
    };
    for (const line of head.split('\r\n')) {
      const colon = line.indexOf(':');
      if (colon < 0) return null;
      const key = line.slice(0, colon).trim().toLowerCase();
      const value = line.slice(colon + 1).trim();
      if (key === 'content-disposition') {
        const name = /;\s*name="([^"]*)"/i.exec(value);
        const file = /;\s*filename="([^"]*)"/i.exec(value);
        part.name = name ? name[1] : null;
        part.filename = file ? file[1] : null;
      } else if (key === 'content-type') {
        part.contentType = value;
      }
    }
    parts.push(part);
    pos = next + 2;
  }
}

// Builds a multipart form the way the native chat command does.
function buildMultipart(fields) {
  const boundary = Array.from({ length: 4 }, () => crypto.randomBytes(8).toString('hex')).join('-');
  const chunks = [];
  for (const f of fields) {
    let head = `--${boundary}\r\nContent-Disposition: form-data; name="${f.name}"`;
    if (f.filename) head += `; filename="${f.filename}"`;
    head += '\r\n';
    if (f.contentType) head += `Content-Type: ${f.contentType}\r\n`;
    chunks.push(Buffer.from(head + '\r\n'), Buffer.from(f.data), Buffer.from('\r\n'));
  }
  if (fields.length) chunks.push(Buffer.from(`--${boundary}--\r\n`));
  return { body: Buffer.concat(chunks), contentType: `multipart/form-data; boundary=${boundary}` };
}

// Strict standard Base64 with padding, canonical endings only.
function decodeStrictBase64(text) {
  if (text.length % 4 !== 0) return null;
  if (!/^[A-Za-z0-9+/]*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/.test(text)) return null;
  const bytes = Buffer.from(text, 'base64');
  return bytes.toString('base64') === text ? bytes : null;
}

function base64url(buf) {
  return Buffer.from(buf)
    .toString('base64')
    .replace(/\+/g, '-')
    .replace(/\//g, '_')
    .replace(/=+$/, '');
}

function sha256Base64url(text) {
  return base64url(crypto.createHash('sha256').update(Buffer.from(text, 'utf8')).digest());
}

function randomToken(bytes = 24) {
  return base64url(crypto.randomBytes(bytes));
}

// Six random digits, leading zeros kept.
function sixDigits() {
  return String(crypto.randomInt(0, 1000000)).padStart(6, '0');
}

// JSON with object keys in ascending order, as the native side writes it.
function sortedJson(value) {
  return JSON.stringify(value, (_k, v) =>
    v && typeof v === 'object' && !Array.isArray(v)
      ? Object.fromEntries(
          Object.keys(v)
            .sort()
            .map((k) => [k, v[k]]),
        )
      : v,
  );
}

module.exports = {
  readBody,
  tryJson,
  sendJson,
  sendText,
  sendBytes,
  parseMultipart,
  buildMultipart,
  decodeStrictBase64,
  base64url,
  sha256Base64url,
  randomToken,
  sixDigits,
  sortedJson,
};
