// Bearer tokens and e-mailed codes.
'use strict';

const { randomToken, sixDigits } = require('./http_util');
const { findAccount } = require('./state');

function issueToken(state, account, { device = null, via = 'email' } = {}) {
  const token = randomToken(32);
  state.tokens.set(token, { email: account.email, device, via, issued: new Date().toISOString() });
  return token;
}

// The token of an "Authorization: Bearer <token>" header, or null.
function bearerOf(req) {
  const m = /^Bearer ([^\s]+)$/.exec(String(req.headers.authorization || ''));
  return m ? m[1] : null;
}

// The account a request is signed in as, or null.
function accountOf(state, req) {
  const token = bearerOf(req);
  const entry = token ? state.tokens.get(token) : null;
  if (!entry) return null;
  return findAccount(state, entry.email);
}

function revokeTokens(state, email = null) {
  for (const [token, t] of state.tokens) {
    if (email == null || t.email === String(email).toLowerCase()) state.tokens.delete(token);
  }
}

// "Sends" a code by e-mail: the outbox keeps it for the tests.
function mailCode(ctx, email, kind, locale) {
  const code = ctx.options.fixedCode != null ? String(ctx.options.fixedCode) : sixDigits();
  (kind === 'delete' ? ctx.state.deleteCodes : ctx.state.loginCodes).set(email, code);
  ctx.state.outbox.push({ to: email, kind, code, locale, at: new Date().toISOString() });
  return code;
}

function lastCode(state, email, kind = 'sign-in') {
  const mail = state.outbox
    .filter((m) => m.to === String(email).toLowerCase() && m.kind === kind)
    .pop();
  return mail ? mail.code : null;
}

module.exports = { issueToken, bearerOf, accountOf, revokeTokens, mailCode, lastCode };
