// Many slow calls at once: the main page asks for every picture of a long chat
// while the service takes its time. The program answers them all without a
// thread or a descriptor per call.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const lib = require('./desk_lib');
const { waitFor } = require('./harness');
const { tray, QUIT } = require('./tray_lib');

const PICTURES = 200;
const DELAY_MS = 2000;

// Threads, descriptors and resident memory of one process.
function usage(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  const kb = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, 'm').exec(status)[1]);
  return {
    threads: fs.readdirSync(`/proc/${pid}/task`).length,
    fds: fs.readdirSync(`/proc/${pid}/fd`).length,
    rssMb: Math.round(kb('VmRSS') / 102.4) / 10,
  };
}

const most = (a, b) => ({
  threads: Math.max(a.threads, b.threads),
  fds: Math.max(a.fds, b.fds),
  rssMb: Math.max(a.rssMb, b.rssMb),
});

test(`load: ${PICTURES} slow picture calls at once are all answered with few threads and descriptors`, async (t) => {
  const { server, desktop, app } = await lib.signedInStart(t, 'load', {
    before: async () => {
      await lib.control('POST', 'state', {
        messages: Array.from({ length: PICTURES }, (_, i) => ({
          role: 'user',
          body: `plate ${i}`,
          photo: true,
        })),
      });
      await lib.control('POST', 'fault', {
        method: 'GET',
        path: '/chat/photo/*',
        delayMs: DELAY_MS,
      });
    },
  });
  await lib.mainScreen(server, desktop);
  await lib.waitForRequest(server, 'GET', '/chat/photo/');
  let peak = usage(app.pid);
  // Every picture asked for, and the last of them answered: the page then asks for nothing more.
  await waitFor(
    'every picture call',
    async () => {
      peak = most(peak, usage(app.pid));
      return lib.apiRequests(server, 'GET', '/chat/photo/').length >= PICTURES;
    },
    { timeout: 120000, interval: 100 },
  );
  const settle = Date.now() + DELAY_MS + 500;
  while (Date.now() < settle) {
    peak = most(peak, usage(app.pid));
    await new Promise((r) => setTimeout(r, 100));
  }
  const asked = lib.apiRequests(server, 'GET', '/chat/photo/').map((r) => r.path);
  assert.equal(new Set(asked).size, asked.length, 'each picture asked for once');
  await new Promise((r) => setTimeout(r, 3000));
  const idle = usage(app.pid);
  // The last pictures of the thread are drawn.
  await lib.shot(desktop, 'native-load-pictures.png');
  t.diagnostic(`under load: ${JSON.stringify(peak)}; afterwards: ${JSON.stringify(idle)}`);
  if (process.env.TOLVERA_MEASURE_ONLY) return;

  assert.ok(peak.threads <= 48, `${peak.threads} threads under load`);
  assert.ok(
    peak.fds <= idle.fds + 80,
    `${peak.fds} descriptors under load, ${idle.fds} afterwards`,
  );
  // Still answering: the tray ends it as usual.
  await tray(desktop).click(QUIT);
  assert.equal(await app.exited, 0);
});

// A chat whose pictures never come: the user's own message still goes out at
// once and the answer is polled for every 2 s, and no picture is asked for
// twice while its request is on its way, however often the chat is redrawn.
test('load: with 41 stalled pictures a typed message goes out at once and the polls keep their beat', async (t) => {
  const STALLED = 41;
  const { server, desktop, app } = await lib.signedInStart(t, 'stalled', {
    standIn: { replyDelayMs: 600000 },
    before: async () => {
      await lib.control('POST', 'state', {
        messages: Array.from({ length: STALLED }, (_, i) => ({
          role: 'user',
          body: `plate ${i}`,
          photo: true,
        })),
      });
      await lib.control('POST', 'fault', { method: 'GET', path: '/chat/photo/*', hang: true });
    },
  });
  const win = await lib.mainScreen(server, desktop);
  await waitFor(
    'the pictures to stall',
    () => lib.apiRequests(server, 'GET', '/chat/photo/').length >= 16,
    { timeout: lib.SLOW },
  );
  // The composer has the focus.
  await desktop.x('windowactivate', '--sync', win.id).catch(() => {});
  await desktop.x('type', '--delay', '15', 'supa de linte');
  const from = server.requests.length;
  const enter = Date.now();
  await desktop.x('key', 'Return');
  const sent = await lib.waitForRequest(server, 'POST', '/chat', { from, timeout: 10000 });
  const took = Date.parse(sent.time) - enter;
  t.diagnostic(`the message reached the service ${took} ms after Enter`);
  assert.ok(took < 3000, `the message took ${took} ms`);

  // The answer is polled for: at least three polls in the next 7 s.
  const polledFrom = server.requests.length;
  await new Promise((r) => setTimeout(r, 7000));
  const polls = lib.apiRequests(server, 'GET', '/chat/since/', polledFrom);
  assert.ok(polls.length >= 3, `${polls.length} polls in 7 s`);
  await lib.shot(desktop, 'native-load-stalled.png');

  const asked = lib.apiRequests(server, 'GET', '/chat/photo/').map((r) => r.path);
  assert.equal(new Set(asked).size, asked.length, 'no picture asked for twice');
  assert.ok(asked.length <= STALLED);
  await tray(desktop).click(QUIT);
  assert.equal(await app.exited, 0);
});
