// The browser sign-in page and the hand-off that exchanges its code.
'use strict';

const { randomToken, sha256Base64url, sendJson, sendText } = require('./http_util');
const { findAccount, addAccount, publicMe } = require('./state');
const { issueToken } = require('./auth');
const { text, langOf } = require('./texts');

const HANDOFF_TTL_MS = 10 * 60 * 1000;
const PROOF = /^[A-Za-z0-9_-]{43}$/;

const PAGE_TEXT = {
  ro: {
    title: 'Intră în Tolvera',
    as: 'Continuă ca',
    hint: 'Te întorci apoi în aplicația Tolvera.',
  },
  en: {
    title: 'Sign in to Tolvera',
    as: 'Continue as',
    hint: 'You will then go back to the Tolvera app.',
  },
};

function escHtml(s) {
  return String(s).replace(
    /[&<>"']/g,
    (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c],
  );
}

function loginLink(code) {
  return `tolvera-login://auth?code=${code}`;
}

// Starts a hand-off for a proof: the code that the login link carries.
function beginHandoff(ctx, { via, proof, locale }) {
  const email = String(ctx.options.webAccount).toLowerCase();
  if (!findAccount(ctx.state, email)) addAccount(ctx.state, { email, locale });
  const code = randomToken(24);
  ctx.state.handoffs.set(code, { proof, email, via, locale, used: false, at: Date.now() });
  return code;
}

// GET /login/app/<via>?proof=…&locale=…
function loginPage(ctx, req, res, via, query) {
  if (via !== 'apple' && via !== 'google') return sendText(res, 404, 'unknown provider');
  const proof = query.get('proof') || '';
  if (!PROOF.test(proof)) return sendText(res, 400, 'missing or malformed proof');
  const locale = query.get('locale') === 'en' ? 'en' : 'ro';
  const code = beginHandoff(ctx, { via, proof, locale });
  const link = loginLink(code);
  if (ctx.options.loginPage === 'auto') {
    res.writeHead(302, { Location: link, 'Content-Length': 0, 'Cache-Control': 'no-store' });
    return res.end();
  }
  const t = PAGE_TEXT[locale];
  const provider = via === 'apple' ? 'Apple' : 'Google';
  const html = `<!doctype html>
<html lang="${locale}"><head><meta charset="utf-8"><title>${t.title}</title>
<style>body{font:16px system-ui,sans-serif;display:grid;place-items:center;min-height:90vh;background:#f6f1ea;color:#33204a}
main{background:#fff;padding:32px 40px;border-radius:18px;box-shadow:0 8px 24px rgba(20,10,34,.15);text-align:center}
a{display:inline-block;margin-top:16px;padding:12px 22px;border-radius:12px;background:#f2a541;color:#33204a;font-weight:700;text-decoration:none}</style>
</head><body><main><h1>${t.title}</h1><p>${provider}</p>
<a id="continue" href="${escHtml(link)}" data-code="${escHtml(code)}">${t.as} ${escHtml(ctx.options.webAccount)}</a>
<p><small>${t.hint}</small></p></main></body></html>`;
  return sendText(res, 200, html, 'text/html; charset=utf-8');
}

// POST /auth/handoff {code, device, secret}: the secret must hash to the proof.
function handoff(ctx, req, res, json) {
  const lang = langOf(req);
  if (
    !json ||
    typeof json.code !== 'string' ||
    typeof json.secret !== 'string' ||
    typeof json.device !== 'string'
  ) {
    return sendJson(res, 400, { message: text('badRequest', lang) });
  }
  const h = ctx.state.handoffs.get(json.code);
  // A code is good for one attempt, right or wrong.
  if (!h || h.used) return sendJson(res, 400, { message: text('badHandoff', lang) });
  h.used = true;
  if (Date.now() - h.at > HANDOFF_TTL_MS || sha256Base64url(json.secret) !== h.proof) {
    return sendJson(res, 400, { message: text('badHandoff', lang) });
  }
  const account = findAccount(ctx.state, h.email);
  if (!account) return sendJson(res, 400, { message: text('badHandoff', lang) });
  const token = issueToken(ctx.state, account, { device: json.device, via: h.via });
  return sendJson(res, 200, { me: publicMe(account), token });
}

module.exports = { loginPage, handoff, beginHandoff, loginLink };
