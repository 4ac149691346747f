// The tray picture under real panels, started before the program as at login: an
// XEmbed tray (trayer; the indicator library falls back to a GTK status icon when
// no StatusNotifierWatcher runs) and a StatusNotifier host with its own watcher.
// The program starts signed in; its day comes late, and the panel must show the
// day's ring, not a missing-image placeholder, right after it arrives.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { startDesktop, startStandIn, waitFor } = require('./harness');
const lib = require('./desk_lib');

// The top strip of the screen, where both panels are put.
const STRIP = [0, 0, 1280, 40];
const DAY_DELAY_MS = 3000;

const isAmber = (r, g, b) => r > 220 && g > 140 && g < 190 && b < 110;
// The logo's dark purple ground; the ring's track is lighter on a light panel and
// nearly black on a dark one.
const isLogoPurple = (r, g, b) => r < 90 && g < 60 && b > 55 && b > g + 15;

// The strip's pixels as 8-bit RGB bytes.
function strip(desktop) {
  const [x, y, w, h] = STRIP;
  return lib.screenPixels(desktop, x, y, w, h);
}

function census(rgb) {
  let amber = 0;
  let purple = 0;
  for (let i = 0; i + 2 < rgb.length; i += 3) {
    if (isAmber(rgb[i], rgb[i + 1], rgb[i + 2])) amber += 1;
    if (isLogoPurple(rgb[i], rgb[i + 1], rgb[i + 2])) purple += 1;
  }
  return { amber, purple };
}

const HOSTS = [
  {
    name: 'trayer (XEmbed)',
    file: 'trayer',
    xembed: true,
    async start(desktop) {
      const panel = desktop.launchWith('trayer', [
        '--edge',
        'top',
        '--align',
        'right',
        '--widthtype',
        'request',
        '--height',
        '32',
        '--SetDockType',
        'false',
        '--transparent',
        'false',
      ]);
      await waitFor(
        'the tray panel',
        async () =>
          (await desktop.x('search', '--onlyvisible', '--class', 'trayer').catch(() => '')) !== '',
      );
      return panel;
    },
  },
  {
    name: 'gtk-sni-tray-standalone (StatusNotifier)',
    file: 'sni',
    async start(desktop) {
      const watcher = desktop.launchWith('status-notifier-watcher', []);
      await waitFor('the StatusNotifierWatcher', () =>
        desktop.ownsName('org.kde.StatusNotifierWatcher'),
      );
      const panel = desktop.launchWith('gtk-sni-tray-standalone', [
        '--top',
        '--beginning',
        '-s',
        '32',
      ]);
      await waitFor(
        'the tray panel',
        async () =>
          (await desktop
            .x('search', '--onlyvisible', '--pid', String(panel.pid))
            .catch(() => '')) !== '',
      );
      return watcher;
    },
  },
];

for (const host of HOSTS) {
  test(`tray under ${host.name}: the logo first, the day's ring within 2 s of the day`, async (t) => {
    const server = await startStandIn(t);
    const desktop = lib.extend(await startDesktop(`tray-${host.file}`));
    t.after(() => desktop.close());
    const { token } = await lib.control('POST', 'token', {});
    const data = path.join(desktop.env.XDG_DATA_HOME, 'ro.tolvera.app');
    fs.mkdirSync(data, { recursive: true });
    fs.writeFileSync(path.join(data, 'session'), token, { mode: 0o600 });
    await lib.control('POST', 'fault', { path: '/day', delayMs: DAY_DELAY_MS, times: 1 });

    await host.start(desktop);
    const app = desktop.launch(['--hidden']);
    const day = await lib.waitForRequest(server, 'GET', '/day');
    const arrives = Date.parse(day.time) + DAY_DELAY_MS;

    // Before the day, the window icon.
    await waitFor('the logo in the panel', async () => census(await strip(desktop)).purple > 20, {
      timeout: Math.max(100, arrives - Date.now()),
    }).catch(async (e) => {
      await desktop.screenshot(`failed-tray-host-${host.file}-logo.png`);
      throw new Error(`${e.message} (${arrives - Date.now()} ms before the day)`);
    });
    await desktop.screenshot(`tray-host-${host.file}-1-logo.png`);

    let seen = null;
    await waitFor(
      'the ring in the panel',
      async () => {
        seen = census(await strip(desktop));
        return seen.amber > 30 && seen.purple === 0;
      },
      { timeout: Math.max(100, arrives + 2000 - Date.now()), interval: 100 },
    ).catch(async (e) => {
      await desktop.screenshot(`failed-tray-host-${host.file}.png`);
      throw new Error(`${e.message} (${JSON.stringify(seen)})`);
    });
    await desktop.screenshot(`tray-host-${host.file}-2-ring.png`);
    if (host.xembed) {
      // The icon's window is classed by the program's name, which the panel lists it by.
      const classed = await desktop
        .x('search', '--onlyvisible', '--classname', '^tolvera$')
        .catch(() => '');
      assert.notEqual(classed, '', 'a tray icon window of class "tolvera"');
    }
    assert.equal(app.exitCode, null);
  });
}
