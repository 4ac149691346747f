const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const zlib = require('node:zlib');
const { UI } = require('./core_harness');

function chunks(png) {
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const out = [];
  for (let at = 8; at < png.length;) {
    const len = png.readUInt32BE(at);
    out.push({
      type: png.toString('ascii', at + 4, at + 8),
      data: png.subarray(at + 8, at + 8 + len),
    });
    at += 12 + len;
  }
  return out;
}

// Undo the PNG row filters of an 8-bit RGBA image.
function unfilter(raw, w, h) {
  const stride = w * 4;
  const px = Buffer.alloc(stride * h);
  for (let y = 0; y < h; y++) {
    const f = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= 4 ? px[y * stride + x - 4] : 0;
      const b = y > 0 ? px[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? px[(y - 1) * stride + x - 4] : 0;
      let pred = 0;
      if (f === 1) pred = a;
      else if (f === 2) pred = b;
      else if (f === 3) pred = (a + b) >> 1;
      else if (f === 4) {
        const p = a + b - c;
        const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
        pred = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      px[y * stride + x] = (v + pred) & 0xff;
    }
  }
  return px;
}

test('icon.png: 256 by 256 RGBA, header, one data chunk and the end only', () => {
  const png = fs.readFileSync(path.join(UI, 'img', 'icon.png'));
  const list = chunks(png);
  assert.deepEqual(
    list.map((c) => c.type),
    ['IHDR', 'IDAT', 'IEND'],
  );
  const h = list[0].data;
  assert.equal(h.readUInt32BE(0), 256);
  assert.equal(h.readUInt32BE(4), 256);
  assert.deepEqual([h[8], h[9], h[10], h[11], h[12]], [8, 6, 0, 0, 0]); // 8-bit RGBA, not interlaced

  const px = unfilter(zlib.inflateSync(list[1].data), 256, 256);
  const at = (x, y) => [...px.subarray((y * 256 + x) * 4, (y * 256 + x) * 4 + 4)];
  for (const [x, y] of [
    [0, 0],
    [255, 0],
    [0, 255],
    [255, 255],
  ])
    assert.equal(at(x, y)[3], 0, `corner ${x},${y}`);
  assert.deepEqual(at(128, 8), [0x33, 0x20, 0x4a, 255]); // the purple square
  assert.deepEqual(at(20, 128), [0x33, 0x20, 0x4a, 255]);
  const ring = at(128, 128 - 80);
  assert.ok(
    Math.abs(ring[0] - 0xf2) < 3 && Math.abs(ring[1] - 0xa5) < 3 && Math.abs(ring[2] - 0x41) < 3,
  );
  assert.deepEqual(at(128, 110), [255, 255, 255, 255]); // the stem of the white initial
});

test('the licence note is its one line', () => {
  const text = fs.readFileSync(path.join(UI, 'fonts', 'LICENSE.txt'), 'utf8');
  assert.match(
    text,
    /^Bricolage Grotesque and Figtree are licensed under the SIL Open Font License 1\.1 \(https:\/\/[^\s()]+\)\.\n$/,
  );
});

test('the four fonts are WOFF2 files under their packaged names', () => {
  const names = fs
    .readdirSync(path.join(UI, 'fonts'))
    .filter((n) => n.endsWith('.woff2'))
    .sort();
  assert.deepEqual(names, [
    'bricolage-grotesque-latin-ext-wght-normal.woff2',
    'bricolage-grotesque-latin-wght-normal.woff2',
    'figtree-latin-ext-wght-normal.woff2',
    'figtree-latin-wght-normal.woff2',
  ]);
  for (const n of names) {
    const f = fs.readFileSync(path.join(UI, 'fonts', n));
    assert.equal(f.toString('ascii', 0, 4), 'wOF2', n);
    assert.equal(f.readUInt32BE(4), 0x00010000, `${n} holds TrueType outlines`);
    assert.equal(f.readUInt32BE(8), f.length, `${n} is whole`);
  }
});
