// "/__control/…": lets tests inspect and steer the stand-in over HTTP.
'use strict';

const { sendJson, sendText, tryJson } = require('./http_util');
const { findAccount, addAccount, addMessage, snapshot } = require('./state');
const { issueToken, revokeTokens, lastCode } = require('./auth');
const { completeSignIn } = require('./dev');
const { mergeOptions } = require('./options');
const { PLATE_JPEG } = require('./fixtures');

const ME_FIELDS = [
  'first_name',
  'photo_url',
  'locale',
  'ready',
  'needs_consent',
  'needs_ai_consent',
  'demo',
];

function serializeRequest(r) {
  const out = {
    id: r.id,
    time: r.time,
    method: r.method,
    path: r.path,
    headers: r.headers,
    size: r.body.length,
  };
  const asText = r.body.toString('utf8');
  if (Buffer.from(asText, 'utf8').equals(r.body)) out.text = asText;
  else out.base64 = r.body.toString('base64');
  if (r.json !== undefined) out.json = r.json;
  if (r.parts) out.parts = r.parts;
  return out;
}

// Filters: path prefix (query included in the match) and method.
function filterRequests(requests, query) {
  const prefix = query.get('path') || '';
  const method = query.get('method');
  return requests.filter((r) => r.path.startsWith(prefix) && (!method || r.method === method));
}

// Creates or changes an account: its `me` fields and its day.
function patchAccount(ctx, patch) {
  const email = String(patch.email || ctx.mainEmail).toLowerCase();
  const account = findAccount(ctx.state, email) || addAccount(ctx.state, { email });
  for (const k of ME_FIELDS) if (k in patch) account[k] = patch[k];
  const d = patch.day;
  if (d) {
    for (const k of ['today', 'target_kcal', 'targets', 'entries'])
      if (k in d) account.day[k] = d[k];
    for (const k of ['kcal', 'macros']) if (k in d) account.day.override[k] = d[k];
  }
  if (patch.messages === null) account.messages = [];
  return account;
}

function addMessages(ctx, list) {
  return list.map((m) => {
    const account = findAccount(ctx.state, m.email || ctx.mainEmail);
    if (!account) throw new Error(`no account ${m.email}`);
    const photoBytes = m.photo
      ? typeof m.photo === 'string'
        ? Buffer.from(m.photo, 'base64')
        : PLATE_JPEG
      : null;
    return addMessage(ctx.state, account, {
      role: m.role,
      who: m.who ?? null,
      body: m.body ?? '',
      status: m.status,
      photoBytes,
    }).id;
  });
}

function applyState(ctx, body) {
  if (body.options) ctx.options = mergeOptions(ctx.options, body.options);
  for (const a of body.accounts || []) patchAccount(ctx, a);
  const ids = body.messages ? addMessages(ctx, body.messages) : [];
  if (body.dev) {
    const dev = ctx.state.dev;
    if ('token' in body.dev) dev.token = body.dev.token;
    if ('lang' in body.dev) dev.lang = body.dev.lang;
    if (body.dev.prefs) dev.prefs = { ...dev.prefs, ...body.dev.prefs };
  }
  if (body.revoke) revokeTokens(ctx.state, body.revoke === true ? null : body.revoke);
  return ids;
}

async function handleControl(ctx, req, res, what, query, body) {
  const json = tryJson(body) || {};
  const route = `${req.method} ${what}`;
  switch (route) {
    case 'GET requests':
      return sendJson(res, 200, {
        requests: filterRequests(ctx.requests, query).map(serializeRequest),
      });
    case 'DELETE requests':
      ctx.requests.length = 0;
      return sendJson(res, 200, { ok: true });
    case 'POST reset':
      ctx.reset(json.options || {});
      return sendJson(res, 200, { ok: true });
    case 'GET state':
      return sendJson(res, 200, snapshot(ctx.state));
    case 'POST state': {
      const messageIds = applyState(ctx, json);
      return sendJson(res, 200, { messageIds, state: snapshot(ctx.state) });
    }
    case 'GET options':
      return sendJson(res, 200, ctx.options);
    case 'POST token': {
      const account = findAccount(ctx.state, json.email || ctx.mainEmail);
      if (!account) return sendJson(res, 404, { error: 'no such account' });
      const token = issueToken(ctx.state, account, { device: json.device || null, via: 'control' });
      if (json.dev) ctx.state.dev.token = token;
      return sendJson(res, 200, { token });
    }
    case 'GET mail':
      return sendJson(res, 200, { mail: ctx.state.outbox });
    case 'GET code':
      return sendJson(res, 200, {
        code: lastCode(
          ctx.state,
          query.get('email') || ctx.mainEmail,
          query.get('kind') || 'sign-in',
        ),
      });
    case 'POST fault':
      if (typeof json.path !== 'string') return sendJson(res, 400, { error: 'path required' });
      ctx.faults.push({ ...json, hits: 0 });
      return sendJson(res, 200, { faults: ctx.faults });
    case 'DELETE faults':
      ctx.faults.length = 0;
      return sendJson(res, 200, { ok: true });
    case 'POST sign-in':
      return sendJson(res, 200, { completed: await completeSignIn(ctx, json.code) });
    case 'POST answer': {
      // Settles the pending messages now: "answer" (default) or "fail".
      const account = findAccount(ctx.state, json.email || ctx.mainEmail);
      const pending = account
        ? account.messages.filter((m) => m.status === 'pending' && m.role === 'user')
        : [];
      const settled = pending.filter((m) =>
        ctx.chat.answer(account, m, json.outcome === 'fail' ? 'fail' : 'answer'),
      );
      return sendJson(res, 200, { answered: settled.map((m) => m.id) });
    }
    default:
      return sendText(res, 404, `no control ${route}`);
  }
}

module.exports = { handleControl, serializeRequest, applyState };
