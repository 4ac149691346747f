const test = require('node:test');
const assert = require('node:assert/strict');
const { serveUi, pageRoute, launch } = require('./core_harness');

let server, browser, page;

test.before(async () => {
  server = await serveUi({ '/t.html': pageRoute() });
  browser = await launch();
  page = await browser.newPage();
  await page.goto(server.base + '/t.html');
});

test.after(async () => {
  await browser.close();
  await server.close();
});

const draw = (share, dark) => page.evaluate(([s, d]) => trayPixels(s, d), [share, dark]);
const at = (px, x, y) => px.slice((y * 64 + x) * 4, (y * 64 + x) * 4 + 4);

// Points on the middle of the ring's band (radius 24 around 32, 32).
const TOP = [32, 8];
const RIGHT = [56, 32];
const BOTTOM = [32, 56];
const LEFT = [8, 32];

function near(actual, want, tol, what) {
  for (let i = 0; i < 4; i++) {
    assert.ok(Math.abs(actual[i] - want[i]) <= tol, `${what}: got ${actual} want ${want}`);
  }
}

test('always 16,384 byte values with transparent corners and centre', async () => {
  for (const [share, dark] of [
    [0, false],
    [0.3, true],
    [2, false],
  ]) {
    const px = await draw(share, dark);
    assert.equal(Array.isArray(px), true);
    assert.equal(px.length, 16384);
    assert.ok(px.every((v) => Number.isInteger(v) && v >= 0 && v <= 255));
    for (const [x, y] of [
      [0, 0],
      [63, 0],
      [0, 63],
      [63, 63],
      [32, 32],
    ]) {
      assert.equal(at(px, x, y)[3], 0, `pixel ${x},${y} of share ${share}`);
    }
  }
});

test('no share: only the track, in the light or the dark colour', async () => {
  const light = await draw(0, false);
  for (const p of [TOP, RIGHT, BOTTOM, LEFT])
    near(at(light, ...p), [51, 32, 74, 71], 3, `light ${p}`);
  const dark = await draw(0, true);
  for (const p of [TOP, RIGHT, BOTTOM, LEFT])
    near(at(dark, ...p), [255, 255, 255, 82], 3, `dark ${p}`);
  // A negative or missing share draws no arc either.
  assert.deepEqual(await draw(-1, false), light);
  assert.deepEqual(await draw(null, false), light);
});

test('an overfull share gives a full amber ring over the dark track', async () => {
  const px = await draw(2, true);
  for (const p of [TOP, RIGHT, BOTTOM, LEFT])
    near(at(px, ...p), [242, 165, 65, 255], 2, `full ${p}`);
  assert.deepEqual(px, await draw(1, true));
});

test("a quarter share runs clockwise from 12 to 3 o'clock", async () => {
  const px = await draw(0.25, false);
  const amber = [242, 165, 65, 255];
  // 45 degrees clockwise from the top lies inside the arc.
  near(at(px, 32 + 17, 32 - 17), amber, 2, 'one-eighth turn');
  // The left and bottom stay on the track; the arc does not run anticlockwise.
  near(at(px, ...LEFT), [51, 32, 74, 71], 3, 'left');
  near(at(px, ...BOTTOM), [51, 32, 74, 71], 3, 'bottom');
  near(at(px, 32 - 17, 32 - 17), [51, 32, 74, 71], 3, 'anticlockwise side');
  // Just outside the band is empty.
  assert.equal(at(px, 32, 2)[3], 0);
});
