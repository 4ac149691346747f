// The program's tray icon as a panel sees it: a StatusNotifierItem on the
// session bus with a com.canonical.dbusmenu menu, read and clicked with gdbus.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const ITEM = 'org.kde.StatusNotifierItem';

// Reads one GVariant text string literal starting at `at` (a quote); gives [text, next index].
function readString(src, at) {
  const quote = src[at];
  let out = '';
  let i = at + 1;
  while (src[i] !== quote) {
    if (i >= src.length) throw new Error(`unterminated string in ${src}`);
    if (src[i] === '\\') {
      const c = src[i + 1];
      if (c === 'u' || c === 'U') {
        const len = c === 'u' ? 4 : 8;
        out += String.fromCodePoint(parseInt(src.slice(i + 2, i + 2 + len), 16));
        i += 2 + len;
        continue;
      }
      out += { n: '\n', t: '\t', r: '\r' }[c] ?? c;
      i += 2;
      continue;
    }
    out += src[i];
    i += 1;
  }
  return [out, i + 1];
}

// The menu items of a GetLayout answer, in order: [{id, label, enabled, visible, type}].
function parseLayout(text) {
  const items = [];
  const head = /<\((\d+), \{/g;
  let m;
  while ((m = head.exec(text))) {
    const item = { id: Number(m[1]), label: null, enabled: true, visible: true, type: 'standard' };
    let i = head.lastIndex;
    // Properties: 'name': <value>, … up to the closing brace.
    for (;;) {
      while (text[i] === ' ' || text[i] === ',') i += 1;
      if (text[i] === '}') break;
      let key;
      [key, i] = readString(text, i);
      i = text.indexOf('<', i) + 1;
      let value;
      if (text[i] === "'" || text[i] === '"') [value, i] = readString(text, i);
      else {
        const end = text.indexOf('>', i);
        value = text.slice(i, end).trim();
        i = end;
      }
      i = text.indexOf('>', i) + 1;
      if (key === 'label') item.label = value;
      else if (key === 'enabled') item.enabled = value !== 'false';
      else if (key === 'visible') item.visible = value !== 'false';
      else if (key === 'type') item.type = value;
      else if (key === 'children-display') item.submenu = true;
    }
    head.lastIndex = i;
    items.push(item);
  }
  return items;
}

function tray(desktop) {
  const call = (dest, object, method, ...args) =>
    desktop.gdbus(
      'call',
      '--session',
      '--dest',
      dest,
      '--object-path',
      object,
      '--method',
      method,
      '--',
      ...args,
    );
  let found = null;

  // The program's unique bus name: the owner of its application id.
  async function owner() {
    const out = await call(
      'org.freedesktop.DBus',
      '/org/freedesktop/DBus',
      'org.freedesktop.DBus.GetNameOwner',
      'ro.tolvera.app',
    );
    return /'([^']+)'/.exec(out)[1];
  }

  // Walks the program's objects for the one that implements the item.
  async function findItem(name, object) {
    const xml = await call(name, object, 'org.freedesktop.DBus.Introspectable.Introspect');
    if (xml.includes(`interface name=\\"${ITEM}\\"`) || xml.includes(`interface name="${ITEM}"`))
      return object;
    for (const kid of xml.matchAll(/<node name=\\?"([^"\\]+)\\?"/g)) {
      const hit = await findItem(name, (object === '/' ? '' : object) + '/' + kid[1]);
      if (hit) return hit;
    }
    return null;
  }

  async function item() {
    if (found) return found;
    const name = await owner();
    const object = await findItem(name, '/');
    if (!object) throw new Error('no StatusNotifierItem among the program\u2019s objects');
    found = { name, object };
    found.menu = await property('Menu');
    return found;
  }

  async function property(key) {
    const { name, object } = found || (await item());
    const out = await call(name, object, 'org.freedesktop.DBus.Properties.Get', ITEM, key);
    // (<'text'>,) or (<objectpath '/x'>,)
    const at = out.search(/['"]/);
    return readString(out, at)[0];
  }

  async function layout() {
    const { name, menu } = await item();
    return parseLayout(await call(name, menu, 'com.canonical.dbusmenu.GetLayout', '0', '-1', '[]'));
  }

  return {
    item,
    property,
    layout,
    // The labels of the menu's items, in order.
    async labels() {
      return (await layout()).map((i) => i.label);
    },
    // Clicks the item at `position` (0 open, 1 quick, 2 quit) as a panel does. The page may
    // rebuild the menu between reading it and the click; the server then refuses the old id.
    async click(position) {
      for (let attempt = 0; ; attempt++) {
        const items = await layout();
        if (!items[position])
          throw new Error(`no menu item at ${position}: ${JSON.stringify(items)}`);
        const { name, menu } = await item();
        try {
          return await call(
            name,
            menu,
            'com.canonical.dbusmenu.Event',
            String(items[position].id),
            'clicked',
            '<int32 0>',
            '0',
          );
        } catch (e) {
          if (attempt >= 5 || !/does not refer to a menu item/.test(String(e.stderr || e.message)))
            throw e;
        }
      }
    },
    // The picture file the item names: IconName holds its absolute path.
    async iconFile() {
      const icon = await property('IconName');
      if (!icon || !path.isAbsolute(icon)) return null;
      return fs.existsSync(icon) ? icon : null;
    },
  };
}

// Width and height from a PNG's header.
function pngSize(file) {
  const b = fs.readFileSync(file);
  if (b.toString('latin1', 1, 4) !== 'PNG') throw new Error(`${file} is not a PNG`);
  return { width: b.readUInt32BE(16), height: b.readUInt32BE(20) };
}

module.exports = { tray, parseLayout, pngSize, OPEN: 0, QUICK: 1, QUIT: 2 };
