// The stand-in's options: every default in one place.
'use strict';

const os = require('node:os');
const path = require('node:path');

const DEFAULTS = {
  // Addresses the pages are handed. webOrigin defaults to the stand-in's own URL.
  webOrigin: null,
  siteOrigin: null,
  demoCode: '482915',
  // Every e-mailed code is this one when set (still recorded in the outbox).
  fixedCode: null,
  // Milliseconds until the assistant answers a message.
  replyDelayMs: 1500,
  // "answer": assistant replies and the meal is logged; "fail": the message
  // becomes "failed"; "silent": it stays pending for ever.
  chatOutcome: 'answer',
  // Added before every API answer.
  latencyMs: 0,
  // The seeded main account has steps left (ready false).
  unfinished: false,
  // Locale of the seeded main account.
  locale: 'ro',
  // The seeded main account starts with an empty day and chat.
  empty: false,
  // Accounts created by a first e-mail sign-in are ready.
  newAccountsReady: true,
  // The account that the browser sign-in page signs in.
  webAccount: 'ana.pop@example.com',
  // Browser sign-in page: "button" shows a page with a continue link,
  // "auto" redirects to the login link at once.
  loginPage: 'button',
  // Development path: web_sign_in "auto" completes at once, "wait" waits for
  // cancel_sign_in or POST /__control/sign-in, "cancel" answers -1,
  // "fail" answers 0 (no browser).
  webSignIn: 'auto',
  signInTimeoutMs: 600000,
  // Development path: start with a token of the main account.
  devSignedIn: false,
  devLang: 'ro',
  deviceName: (os.hostname() || '').trim() || 'PC',
  prefs: { autostart: false, hotkey: true },
  // Preference names whose change does not take (set_pref answers the old value).
  prefsLocked: [],
  // Development switches put into the served pages.
  devTheme: null,
  devKeep: false,
  uiDir: path.resolve(__dirname, '../../ui'),
  host: '127.0.0.1',
  port: 0,
  // Print each request to stderr.
  log: false,
};

function mergeOptions(base, patch) {
  const out = { ...base };
  for (const [k, v] of Object.entries(patch || {})) {
    if (!(k in DEFAULTS)) throw new Error(`unknown option ${k}`);
    out[k] = k === 'prefs' ? { ...base.prefs, ...v } : v;
  }
  return out;
}

module.exports = { DEFAULTS, mergeOptions };
