// Helpers for the main page's tests: opening index.html against a stand-in,
// steering the stand-in, and an optional stand-in shell bridge that records
// events and lets a test deliver them.
'use strict';

const h = require('./harness');

// A shell bridge for the page: commands go to the development path as the
// real bridge would carry them; events are kept in window.__events and
// window.__fire(name) delivers one to the page's listeners. Commands named in
// `refuse` are rejected, as the shell rejects a call it cannot decode.
function fakeShell(refuse = []) {
  const listeners = {};
  window.__events = [];
  window.__fire = (name) =>
    (listeners[name] || []).forEach((fn) => fn({ event: name, payload: null }));
  window.__SHELL__ = {
    invoke: async (cmd, args) => {
      if (refuse.includes(cmd)) throw `refused ${cmd}`;
      const r = await fetch('/__dev/' + cmd, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(args || {}),
      });
      const text = await r.text();
      if (!r.ok) throw text;
      return JSON.parse(text);
    },
    event: {
      listen: async (name, fn) => {
        (listeners[name] = listeners[name] || []).push(fn);
      },
      emit: async (name, payload) => {
        window.__events.push({ name, payload });
      },
    },
  };
}

// Opens the main page. `signedIn` gives the development path a token of the
// main account first; `shell` installs the bridge above, refusing `refuse`.
async function openApp(
  t,
  { standIn = {}, server, signedIn = false, shell = false, refuse = [], ...rest } = {},
) {
  const srv = server || (await h.startStandIn(t, standIn));
  if (signedIn) await h.signInDev(srv, typeof signedIn === 'string' ? signedIn : undefined);
  const init = shell ? `(${fakeShell})(${JSON.stringify(refuse)})` : undefined;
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
  fakeShell,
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
