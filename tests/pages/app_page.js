// Helpers for the main page's tests: opening index.html against a stand-in,
// steering the stand-in, and optionally the program's bridge over the
// development path, which records events and lets a test deliver them
// (window.__fake, bridge_scripts.js).
'use strict';

const h = require('./harness');
const { devBridge } = require('./bridge_scripts');

// Opens the main page. `signedIn` gives the development path a token of the
// main account first; `shell` installs the bridge, which rejects the
// commands named in `refuse`.
async function openApp(
  t,
  { standIn = {}, server, signedIn = false, shell = false, refuse = [], ...rest } = {},
) {
  const srv = server || (await h.startStandIn(t, standIn));
  if (signedIn) await h.signInDev(srv, typeof signedIn === 'string' ? signedIn : undefined);
  const init = shell ? devBridge(refuse) : undefined;
  const opened = await h.openPage(t, 'index.html', { server: srv, init, ...rest });
  return { ...opened, server: srv };
}

// Makes the stand-in's API misbehave: {path, method, status, json, drop, delayMs, hang, times}.
async function fault(server, how) {
  const r = await h.request(server, 'POST', '/__control/fault', { json: how });
  if (r.status !== 200) throw new Error(`fault refused: ${r.text}`);
}

const clearFaults = (server) => h.request(server, 'DELETE', '/__control/faults');

async function patchState(server, body) {
  const r = await h.request(server, 'POST', '/__control/state', { json: body });
  if (r.status !== 200) throw new Error(`state refused: ${r.text}`);
  return r.json;
}

const lastCode = async (server, email = 'ana.pop@example.com', kind = 'sign-in') =>
  (
    await h.request(
      server,
      'GET',
      `/__control/code?email=${encodeURIComponent(email)}&kind=${kind}`,
    )
  ).json.code;

// Whether the development path holds a token now.
const devToken = async (server) =>
  (await h.request(server, 'GET', '/__control/state')).json.dev.token;

const text = (page, sel) => page.$eval(sel, (e) => e.textContent);
const gone = (page, sel) => page.$(sel).then((e) => !e);

// Waits for the sign-in form (e-mail stage) to be drawn.
const onGate = (page, timeout) =>
  h.waitFor(() => page.$('#email'), { timeout, message: 'the sign-in form' });
const onMain = (page, timeout) =>
  h.waitFor(() => page.$('#top .kicker'), { timeout, message: 'the main screen' });

// Pasted codes as people copy them, and the code kept: the digits first, then cut to six.
const PASTED = [
  [' 123456', '123456'],
  ['123-456', '123456'],
  ['Cod: 123456', '123456'],
  ['12 34 56 78', '123456'],
];

// Puts `text` on the clipboard and pastes it with the keyboard into the focused field.
async function paste(page, context, text) {
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.evaluate((t) => navigator.clipboard.writeText(t), text);
  await page.keyboard.press('Control+V');
}

module.exports = {
  PASTED,
  paste,
  openApp,
  fault,
  clearFaults,
  patchState,
  lastCode,
  devToken,
  text,
  gone,
  onGate,
  onMain,
};
