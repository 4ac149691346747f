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
