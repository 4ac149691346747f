// Requests from the development path to the stand-in's own API, built the
// way the native request builder builds them.
'use strict';

const http = require('node:http');
const { sortedJson } = require('./http_util');

// The method is an RFC 9110 token.
const TOKEN = /^[!#$%&'*+\-.^_`|~0-9A-Za-z]+$/;

function send(url, { method = 'GET', headers = {}, body = null }) {
  return new Promise((resolve) => {
    let req;
    try {
      req = http.request(url, { method, headers, agent: false });
    } catch {
      return resolve(null);
    }
    req.on('response', (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () =>
        resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }),
      );
      res.on('error', () => resolve({ status: res.statusCode, headers: res.headers, body: null }));
      res.on('aborted', () =>
        resolve({ status: res.statusCode, headers: res.headers, body: null }),
      );
    });
    req.on('error', () => resolve(null));
    req.end(body == null ? undefined : body);
  });
}

function parseData(body) {
  if (!body || body.length === 0) return null;
  try {
    return JSON.parse(body.toString('utf8'));
  } catch {
    return null;
  }
}

function envelope(data, status) {
  return { data, status };
}

// Any API request: the answer as the reply envelope {data, status}.
async function apiRequest(ctx, method, apiPath, { json, raw, contentType } = {}) {
  if (typeof apiPath !== 'string' || !apiPath.startsWith('/')) return envelope(null, 0);
  if (!TOKEN.test(method)) return envelope(null, 0);
  let url;
  try {
    url = new URL(ctx.url + '/api/v1' + apiPath);
  } catch {
    return envelope(null, 0);
  }
  const headers = {
    Accept: 'application/json',
    'Accept-Language': ctx.state.dev.lang,
    'User-Agent': 'Tolvera-Desktop/1.0.0 (development path)',
  };
  const token = (ctx.state.dev.token || '').trim();
  if (token) headers.Authorization = `Bearer ${token}`;
  let body = null;
  if (raw) {
    body = raw;
    headers['Content-Type'] = contentType;
  } else if (json !== undefined && json !== null) {
    body = Buffer.from(sortedJson(json));
    headers['Content-Type'] = 'application/json';
  }
  if (body) headers['Content-Length'] = body.length;
  const res = await send(url, { method, headers, body });
  if (!res) return envelope(null, 0);
  return envelope(parseData(res.body), res.status);
}

// The picture of a message as a data address, or null.
async function photoRequest(ctx, id) {
  const headers = { Accept: 'application/json', 'Accept-Language': ctx.state.dev.lang };
  const token = (ctx.state.dev.token || '').trim();
  if (token) headers.Authorization = `Bearer ${token}`;
  const res = await send(new URL(`${ctx.url}/api/v1/chat/photo/${id}`), { headers });
  if (!res || res.status < 200 || res.status > 299 || !res.body) return null;
  return 'data:image/jpeg;base64,' + res.body.toString('base64');
}

module.exports = { send, apiRequest, photoRequest, envelope };
