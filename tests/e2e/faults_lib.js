// Helpers for the fault journeys: how wide a line of text is drawn (to tell
// the page's messages apart), a service port that drops every connection,
// launches with arguments that are raw bytes, and tokens the stand-in knows.
'use strict';

const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { BIN, waitFor } = require('./harness');
const { pixels, waitArea, noArea, windowOfWidth, SLOW } = require('./journey_lib');

// The columns (window coordinates) of the pixels of an area that pass `test`:
// {left, right, width}, or null when none does.
async function inkSpan(desktop, win, [x, y, w, h], test) {
  const seen = await pixels(desktop, win, x, y, w, h);
  let left = null;
  let right = null;
  seen.forEach((c, i) => {
    if (!test(c)) return;
    const col = x + (i % w);
    left = left === null ? col : Math.min(left, col);
    right = right === null ? col : Math.max(right, col);
  });
  return left === null ? null : { left, right, width: right - left + 1 };
}

// Waits until the drawn span of the area satisfies `ok`; on a time-out the
// screen is kept as failed-<what>.png.
// With `settled`, only a span that two readings in a row agree on counts: a
// window that has just grown may show a frame painted before the page redrew.
async function waitSpan(
  desktop,
  win,
  what,
  area,
  test,
  ok,
  { timeout = SLOW, settled = false } = {},
) {
  let last = null;
  try {
    return await waitFor(
      what,
      async () => {
        const before = last;
        last = await inkSpan(desktop, win, area, test);
        if (!last || !ok(last)) return null;
        if (settled && JSON.stringify(before) !== JSON.stringify(last)) return null;
        return last;
      },
      { timeout, interval: 200 },
    );
  } catch (e) {
    await desktop.screenshot(`failed-${what.replace(/\W+/g, '-')}.png`).catch(() => {});
    throw new Error(`${e.message} (last span ${JSON.stringify(last)})`);
  }
}

// Waits until no pixel of the area passes `test`.
function waitBlank(desktop, win, what, area, test, { timeout = SLOW } = {}) {
  return waitFor(what, () => noArea(desktop, win, area, test), { timeout, interval: 100 });
}

// A service that takes every connection, notes its request line and drops it
// unanswered (the program sees no answer: status 0).
function dropper(port) {
  const seen = [];
  const server = net.createServer((socket) => {
    let head = '';
    socket.on('error', () => {});
    socket.on('data', (chunk) => {
      head += chunk;
      const end = head.indexOf('\r\n');
      if (end < 0 || socket.destroyed) return;
      seen.push({ time: Date.now(), line: head.slice(0, end) });
      socket.destroy();
    });
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', () =>
      resolve({ seen, close: () => new Promise((done) => server.close(() => done())) }),
    );
  });
}

// Starts the program with arguments given as bytes (any but NUL, which no
// argument can hold), which Node's own spawn would turn into UTF-8 text.
const EXEC = [
  'import json, os, sys',
  'args = [bytes.fromhex(a) for a in json.load(open(sys.argv[2]))]',
  'os.execv(sys.argv[1], [sys.argv[1].encode()] + args)',
].join('\n');
let argFiles = 0;
function launchBytes(desktop, args) {
  const file = path.join(desktop.dir, `args-${argFiles++}.json`);
  fs.writeFileSync(file, JSON.stringify(args.map((a) => Buffer.from(a).toString('hex'))));
  return desktop.launchWith('python3', ['-c', EXEC, BIN, file]);
}

// The same bytes on every run: 1 to 255 in a shuffled order.
function scrambledBytes(length, seed = 7) {
  const out = Buffer.alloc(length);
  let s = seed;
  for (let i = 0; i < length; i++) {
    s = (s * 1103515245 + 12345) % 2147483648;
    out[i] = 1 + (s % 255);
  }
  return out;
}

// Makes the stand-in accept a token chosen before it started.
function knowToken(server, token, email = 'ana.pop@example.com') {
  server.state.tokens.set(token, {
    email,
    device: null,
    via: 'control',
    issued: new Date().toISOString(),
  });
}

function writeToken(desktop, text) {
  const dir = path.join(desktop.env.XDG_DATA_HOME, 'ro.tolvera.app');
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, 'session'), text, { mode: 0o600 });
}

// The main page's waiting spinner: amber turning at the window's centre, and
// neither the sign-in screen's hero nor the main screen's account button.
const isAmber = ([r, g, b]) => r > 220 && g > 140 && g < 190 && b < 110;
const isHero = ([r, g, b]) => r < 110 && g < 80 && b > 50 && b > g;
async function waitSpinner(desktop, win) {
  await waitArea(desktop, win, 'the waiting spinner', [503, 333, 34, 34], isAmber);
  const left = await pixels(desktop, win, 60, 350);
  const avatar = await pixels(desktop, win, 28, 656, 4, 12);
  return !isHero(left[0]) && !avatar.some(([r, g]) => r < 100 && g < 80);
}

const quickWindow = (desktop) => windowOfWidth(desktop, 732);
const focusedWindow = (desktop) => desktop.x('getwindowfocus');

// The program is up once it owns its bus name (with "--hidden" no window shows).
function waitInstance(desktop) {
  return waitFor('the instance on the bus', () => desktop.ownsName('ro.tolvera.app'), {
    timeout: SLOW,
  });
}

module.exports = {
  quickWindow,
  focusedWindow,
  waitInstance,
  inkSpan,
  waitSpan,
  waitBlank,
  dropper,
  launchBytes,
  scrambledBytes,
  knowToken,
  writeToken,
  waitSpinner,
};
