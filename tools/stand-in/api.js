// The service's API below /api/v1.
'use strict';

const { sendJson, sendBytes, parseMultipart } = require('./http_util');
const { findAccount, addAccount, publicMe, publicDay, publicMessage } = require('./state');
const { issueToken, bearerOf, accountOf, mailCode } = require('./auth');
const { handoff } = require('./login');
const { text, langOf } = require('./texts');

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

// [method, pattern, handler, needs a token]
const ROUTES = [
  ['POST', /^\/auth\/email$/, authEmail, false],
  ['POST', /^\/auth\/code$/, authCode, false],
  ['POST', /^\/auth\/handoff$/, (c, r, s, a, m, rec) => handoff(c, r, s, rec.json), false],
  ['POST', /^\/auth\/logout$/, logout, true],
  ['GET', /^\/me$/, (c, r, s, a) => sendJson(s, 200, { me: publicMe(a) }), true],
  ['GET', /^\/day$/, (c, r, s, a) => sendJson(s, 200, publicDay(a.day)), true],
  [
    'GET',
    /^\/chat$/,
    (c, r, s, a) => sendJson(s, 200, { messages: a.messages.map(publicMessage) }),
    true,
  ],
  ['POST', /^\/chat$/, chatPost, true],
  ['GET', /^\/chat\/since\/(\d+)$/, chatSince, true],
  ['POST', /^\/chat\/(\d+)\/retry$/, chatRetry, true],
  ['GET', /^\/chat\/photo\/(\d+)$/, chatPhoto, true],
  ['POST', /^\/account\/delete\/code$/, deleteCode, true],
  ['POST', /^\/account\/delete$/, deleteAccount, true],
];

// Answers one API request; `apiPath` is the path below /api/v1, query apart.
function handleApi(ctx, req, res, apiPath, query, record) {
  const lang = langOf(req);
  let allowed = false;
  for (const [method, pattern, handler, authed] of ROUTES) {
    const m = pattern.exec(apiPath);
    if (!m) continue;
    allowed = true;
    if (req.method !== method) continue;
    let account = null;
    if (authed) {
      account = accountOf(ctx.state, req);
      if (!account) return sendJson(res, 401, { message: text('unauthorized', lang) });
    }
    return handler(ctx, req, res, account, m, record, query, lang);
  }
  return sendJson(res, allowed ? 405 : 404, {
    message: text(allowed ? 'badRequest' : 'notFound', lang),
  });
}

function authEmail(ctx, req, res, _a, _m, rec, _q, lang) {
  const body = rec.json;
  const email = body && typeof body.email === 'string' ? body.email.trim().toLowerCase() : '';
  if (!EMAIL.test(email)) return sendJson(res, 422, { message: text('badEmail', lang) });
  const locale = body.locale === 'en' ? 'en' : 'ro';
  let account = findAccount(ctx.state, email);
  if (!account)
    account = addAccount(ctx.state, { email, locale, ready: ctx.options.newAccountsReady });
  // The demo account gets no e-mail: the program signs it in with its own code.
  if (account.demo) return sendJson(res, 200, { demo: true });
  mailCode(ctx, email, 'sign-in', locale);
  return sendJson(res, 200, { demo: false });
}

function authCode(ctx, req, res, _a, _m, rec, _q, lang) {
  const body = rec.json;
  if (!body || typeof body.email !== 'string' || typeof body.code !== 'string') {
    return sendJson(res, 400, { message: text('badRequest', lang) });
  }
  const account = findAccount(ctx.state, body.email);
  const expected =
    account &&
    (account.demo ? String(ctx.options.demoCode) : ctx.state.loginCodes.get(account.email));
  if (!expected || body.code !== expected)
    return sendJson(res, 422, { message: text('badCode', lang) });
  if (!account.demo) ctx.state.loginCodes.delete(account.email);
  const device = typeof body.device === 'string' ? body.device : null;
  const token = issueToken(ctx.state, account, { device, via: 'email' });
  return sendJson(res, 200, { me: publicMe(account), token });
}

function logout(ctx, req, res) {
  ctx.state.tokens.delete(bearerOf(req));
  return sendJson(res, 200, { ok: true });
}

function chatPost(ctx, req, res, account, _m, rec, _q, lang) {
  const parts = parseMultipart(req.headers['content-type'], rec.body);
  rec.parts =
    parts &&
    parts.map((p) => ({
      name: p.name,
      filename: p.filename,
      contentType: p.contentType,
      size: p.data.length,
      text: p.filename ? undefined : p.data.toString('utf8'),
    }));
  if (!parts) return sendJson(res, 400, { message: text('badForm', lang) });
  const bodyPart = parts.find((p) => p.name === 'body' && !p.filename);
  const photoPart = parts.find((p) => p.name === 'photo');
  const body = bodyPart ? bodyPart.data.toString('utf8') : '';
  const photoBytes = photoPart && photoPart.data.length ? Buffer.from(photoPart.data) : null;
  if (!body.trim() && !photoBytes)
    return sendJson(res, 422, { message: text('emptyMessage', lang) });
  const message = ctx.chat.post(account, { body: body.trim(), photoBytes });
  return sendJson(res, 201, { message: publicMessage(message) });
}

function chatSince(ctx, req, res, account, m, _rec, query) {
  const watch = String(query.get('watch') || '')
    .split(',')
    .filter((s) => /^\d+$/.test(s))
    .map(Number);
  return sendJson(res, 200, ctx.chat.since(account, Number(m[1]), watch));
}

function chatRetry(ctx, req, res, account, m, _rec, _q, lang) {
  const message = ctx.chat.retry(account, Number(m[1]));
  if (!message) return sendJson(res, 404, { message: text('notFound', lang) });
  return sendJson(res, 200, { message: publicMessage(message) });
}

// Only pictures of the signed-in account's own thread are served.
function chatPhoto(ctx, req, res, account, m, _rec, _q, lang) {
  const message = account.messages.find((x) => x.id === Number(m[1]));
  if (!message || !message.photoBytes)
    return sendJson(res, 404, { message: text('notFound', lang) });
  return sendBytes(res, 200, message.photoBytes, 'image/jpeg');
}

function deleteCode(ctx, req, res, account, _m, _rec, _q, lang) {
  mailCode(ctx, account.email, 'delete', lang);
  return sendJson(res, 200, { sent: true });
}

function deleteAccount(ctx, req, res, account, _m, rec, _q, lang) {
  const code = rec.json && rec.json.code;
  const expected = ctx.state.deleteCodes.get(account.email);
  if (typeof code !== 'string' || !expected || code !== expected) {
    return sendJson(res, 422, { message: text('badCode', lang) });
  }
  ctx.state.deleteCodes.delete(account.email);
  ctx.state.loginCodes.delete(account.email);
  ctx.state.accounts.delete(account.email);
  for (const [token, t] of ctx.state.tokens)
    if (t.email === account.email) ctx.state.tokens.delete(token);
  return sendJson(res, 200, { deleted: true });
}

module.exports = { handleApi };
