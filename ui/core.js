'use strict';
// Shared by both pages: the bridge to the native side, reading the service's answers,
// texts and language, formatting, markup with its values escaped, the guard against late
// answers, and the drawings both windows use. Plain script, global scope.

// The shell's script object, injected before any page script runs. Without it
// the pages are in a plain browser and talk to the development server.
const native = window.__SHELL__ || null;

function call(cmd, args = {}) {
  if (native) return native.invoke(cmd, args);
  return fetch('/__dev/' + cmd, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(args),
  }).then((r) => r.json());
}

const orNull = (v) => (v === undefined ? null : v);

// The service's answers are read, never trusted: a field of the wrong type counts as
// missing, and a list keeps only its entries that are objects.
const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const records = (v) => (Array.isArray(v) ? v.filter(isRecord) : []);
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const textOr = (v, missing = null) => (typeof v === 'string' ? v : missing);

// A chat message as the pages read it: an id that is no number or text, and a role,
// sender, body or status that is no text, count as missing.
function chatMessage(m) {
  const out = { ...m };
  if (typeof out.id !== 'number' && typeof out.id !== 'string') delete out.id;
  for (const key of ['role', 'who', 'body', 'status']) {
    if (out[key] != null && typeof out[key] !== 'string') delete out[key];
  }
  return out;
}
const chatMessages = (list) => records(list).map(chatMessage);

// The three ring shares of a day record: calories, protein and fibre against their targets.
function dayShares(d) {
  if (!isRecord(d)) return [0, 0, 0];
  const got = isRecord(d.macros) ? d.macros : {};
  const want = isRecord(d.targets) ? d.targets : {};
  return [
    share(d.kcal, d.target_kcal),
    share(got.protein, want.protein),
    share(got.fiber, want.fiber),
  ];
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
// A call the native side refuses counts as no answer from the service.
const noReply = () => ({ status: 0, data: null });

// The text to show for a failed service call.
function message(res) {
  if (res.status === 0)
    return T('Nu ajung la Tolvera. Verifică internetul și mai încearcă o dată.');
  const m = isRecord(res.data) ? res.data.message : null;
  return typeof m === 'string' && m ? m : T('Ceva n-a mers. Mai încearcă o dată.');
}

// An input method is composing: Enter then belongs to it. keyCode 229 is the composing key
// of input methods that do not set isComposing.
const composing = (e) => e.isComposing || e.keyCode === 229;

// The one guard against late answers. Each kind of work counts its starts; a piece of work
// takes `stillCurrent` of that count when it begins, and its answers are taken in only
// while the check holds, that is while no newer start (or sign-out) has moved the count.
function stillCurrent(read) {
  const at = read();
  return () => read() === at;
}

const Bridge = {
  api: (method, path, body) => call('api', { method, path, body: orNull(body) }),
  chatSend: (body, photo) => call('chat_send', { body, photo: orNull(photo) }),
  photo: (id) => call('photo', { id }),
  setToken: (token) => call('set_token', { token: orNull(token) }),
  hasToken: () => call('has_token'),
  setLang: (lang) => call('set_lang', { lang }),
  open: (url) => call('open_url', { url }),
  device: () => call('device_name'),
  prefs: () => call('prefs'),
  setPref: (name, on) => call('set_pref', { name, on }),
  webSignIn: (via) => call('web_sign_in', { via }),
  cancelSignIn: () => call('cancel_sign_in'),
  tray: (rgba, size, tooltip, labels) => call('tray_update', { rgba, size, tooltip, labels }),
  showMain: () => call('show_main'),
  quickHide: () => call('quick_hide'),
  quickSize: (height) => call('quick_size', { height }),
  emit(name, payload) {
    if (!native) return Promise.resolve();
    return Promise.resolve(native.event.emit(name, orNull(payload))).then(() => undefined);
  },
  // Listeners get the payload alone; the envelope is the shell's business.
  listen(name, fn) {
    if (!native) return Promise.resolve();
    return Promise.resolve(native.event.listen(name, (e) => fn(e ? e.payload : null))).then(
      () => undefined,
    );
  },
};

const isLang = (v) => v === 'ro' || v === 'en';

// The last language set, for when the storage keeps nothing (a read-only data folder).
let langSet = null;

const Lang = {
  // Read afresh every time: the other page may have stored a new value.
  get current() {
    let stored;
    try {
      stored = localStorage.getItem('lang');
    } catch (_) {
      stored = null;
    }
    if (isLang(stored)) return stored;
    if (isLang(langSet)) return langSet;
    const nav = (navigator.language || (navigator.languages || [])[0] || '').toLowerCase();
    if (!nav) return 'ro';
    return nav.startsWith('ro') ? 'ro' : 'en';
  },
  set current(v) {
    if (!isLang(v)) return;
    langSet = v;
    try {
      localStorage.setItem('lang', v);
    } catch (_) {
      // No storage: the language simply isn't remembered.
    }
  },
  get locale() {
    return this.current === 'ro' ? 'ro-RO' : 'en-GB';
  },
};

const EN = {
  'Mai ai %@ kcal': '%@ kcal left',
  'Ai trecut cu %@ kcal': '%@ kcal over',
  'Azi ai %@ kcal': '%@ kcal today',
  Calorii: 'Calories',
  Proteine: 'Protein',
  Fibre: 'Fibre',
  Carbohidrați: 'Carbs',
  Grăsimi: 'Fat',
  'Mesele de azi': "Today's meals",
  'Încă nu ai notat nimic azi.': 'Nothing logged yet today.',
  Discuție: 'Chat',
  'Scrie ce ai mâncat sau trage aici o poză': 'Write what you ate or drop a photo here',
  Trimite: 'Send',
  'Adaugă o poză': 'Add a photo',
  'Scoate poza': 'Remove the photo',
  'Lasă poza aici': 'Drop the photo here',
  'Asistenta scrie…': 'The assistant is typing…',
  'Nu s-a trimis. Încearcă din nou': 'Not sent. Try again',
  'Spune-i asistentei ce ai mâncat și ea notează în jurnal.':
    'Tell the assistant what you ate and it logs it in your journal.',
  'Cont și setări': 'Account and settings',
  'Pe acest calculator': 'On this computer',
  'Pornește odată cu calculatorul': 'Start with the computer',
  'Notare rapidă cu %@': 'Quick entry with %@',
  'Tolvera complet': 'Full Tolvera',
  'Rețetele, evoluția și familia, în browser.':
    'Recipes, progress and your family, in the browser.',
  Deschide: 'Open',
  'Ieși din cont': 'Sign out',
  'Șterge contul': 'Delete account',
  'Ștergerea e definitivă': 'Deleting is permanent',
  'Se șterg pe loc mesele, cântăririle, pozele, discuția și contul. Nu păstrăm nimic, iar ștergerea nu poate fi anulată.':
    'Your meals, weigh-ins, photos, chat and account are deleted right away. We keep nothing, and it cannot be undone.',
  'Ca să fim siguri că ești tu, îți trimitem un cod pe email.':
    "To be sure it's you, we'll email you a code.",
  'Trimite-mi codul': 'Send me the code',
  'Codul din email': 'The code from the email',
  'Șterge contul definitiv': 'Delete the account for good',
  Înapoi: 'Back',
  Închide: 'Close',
  'Jurnalul tău de mâncare, cu asistenta alături':
    'Your food journal, with the assistant by your side',
  'Continuă cu Apple': 'Continue with Apple',
  'Continuă cu Google': 'Continue with Google',
  sau: 'or',
  'Scrie emailul și îți trimitem un cod. Fără parolă.':
    "Type your email and we'll send you a code. No password.",
  Email: 'Email',
  'Trimite codul': 'Send the code',
  'Am trimis un cod de 6 cifre la %@.': 'We sent a 6-digit code to %@.',
  Codul: 'The code',
  Intră: 'Sign in',
  'Alt email': 'Another email',
  'Termină intrarea în browser, apoi revino aici.':
    'Finish signing in in the browser, then come back here.',
  Renunță: 'Cancel',
  'Intrarea nu a mers. Mai încearcă o dată.': "Signing in didn't work. Please try again.",
  'Nu ajung la Tolvera. Verifică internetul și mai încearcă o dată.':
    "I can't reach Tolvera. Check your internet and try again.",
  'Ceva n-a mers. Mai încearcă o dată.': 'Something went wrong. Please try again.',
  'Contul tău mai are câțiva pași de făcut. Termină-i în browser, apoi revino aici.':
    'Your account has a few steps left. Finish them in the browser, then come back here.',
  'Deschide în browser': 'Open in the browser',
  'Am terminat': "I'm done",
  'Ce ai mâncat?': 'What did you eat?',
  'Enter trimite': 'Enter sends',
  'Esc închide': 'Esc closes',
  'Enter închide': 'Enter closes',
  'Se notează…': 'Logging…',
  'Răspunsul întârzie. Îl găsești în discuție.':
    "The answer is taking a while. You'll find it in the chat.",
  'Intră în cont din fereastra Tolvera.': 'Sign in from the Tolvera window.',
  'Deschide Tolvera': 'Open Tolvera',
  'Notare rapidă': 'Quick entry',
  'Închide Tolvera': 'Quit Tolvera',
  'o masă': '1 meal',
  '%@ mese': '%@ meals',
  'nicio masă': 'no meals',
  Azi: 'Today',
  'Poza e prea mare sau nu e o imagine.': 'The photo is too large or not an image.',
};

function T(text, ...args) {
  let s = Lang.current === 'en' && Object.prototype.hasOwnProperty.call(EN, text) ? EN[text] : text;
  // Scan on past each inserted argument, so a "%@" inside one is just text.
  let from = 0;
  for (const arg of args) {
    const at = s.indexOf('%@', from);
    if (at < 0) break;
    const piece = String(arg);
    s = s.slice(0, at) + piece + s.slice(at + 2);
    from = at + piece.length;
  }
  return s;
}

const Fmt = {
  // Math.round takes halves up; "+ 0" turns -0 into 0 so it never shows as "-0".
  int: (n) =>
    new Intl.NumberFormat(Lang.locale, { maximumFractionDigits: 0 }).format(Math.round(n) + 0),
  day: (iso) =>
    new Intl.DateTimeFormat(Lang.locale, { day: 'numeric', month: 'long' }).format(new Date(iso)),
  // Noon keeps any time-zone offset from moving the date to a neighbouring day.
  weekday: (ymd) =>
    new Intl.DateTimeFormat(Lang.locale, { weekday: 'long', day: 'numeric', month: 'long' }).format(
      new Date(ymd + 'T12:00:00'),
    ),
  time: (iso) => String(iso).slice(11, 16),
};

const HOTKEY = 'Ctrl + Alt + ' + (Lang.current === 'ro' ? 'Spațiu' : 'Space');

function rich(text) {
  return String(text == null ? '' : text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/\*([^*\n]+)\*/g, '<b>$1</b>');
}

// The text with "&", "<", ">" and '"' written as entities; null and undefined give "".
function esc(text) {
  if (text == null) return '';
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

// Markup that is already safe: made by `markup`, or marked so with `raw`.
class Markup {
  constructor(text) {
    this.text = text;
  }
  toString() {
    return this.text;
  }
}
const raw = (text) => new Markup(String(text));

// Markup with every value escaped: markup`<b>${name}</b>`. Markup values go in as they are,
// a list is joined, and null, undefined and false give nothing.
function markup(strings, ...values) {
  let out = strings[0];
  values.forEach((v, i) => {
    out += markupOf(v) + strings[i + 1];
  });
  return new Markup(out);
}

function markupOf(v) {
  if (v instanceof Markup) return v.text;
  if (Array.isArray(v)) return v.map(markupOf).join('');
  if (v == null || v === false) return '';
  return esc(v);
}

// The one way markup goes into the page: the pieces given, one after the other.
function setMarkup(node, ...pieces) {
  node.innerHTML = markupOf(pieces);
}

const clamp01 = (x) =>
  typeof x === 'number' && !Number.isNaN(x) ? Math.min(1, Math.max(0, x)) : 0;

function share(value, target) {
  if (num(value) == null || !(num(target) > 0)) return 0;
  return clamp01(value / target);
}

const RING_COLORS = ['#f2a541', '#ff7d8c', '#4fd1ae'];

function ringsSVG(shares, size) {
  const S = size;
  const w = 0.085 * S;
  const g = 0.035 * S;
  const c = S / 2;
  let out = `<svg viewBox="0 0 ${S} ${S}" width="${S}" height="${S}" aria-hidden="true">`;
  (shares || []).forEach((sh, i) => {
    const r = S / 2 - w / 2 - i * (w + g);
    const len = 2 * Math.PI * r;
    const v = clamp01(sh);
    out += `<circle cx="${c}" cy="${c}" r="${r}" fill="none" stroke="var(--track)" stroke-width="${w}"/>`;
    if (v > 0) {
      out +=
        `<circle class="arc" cx="${c}" cy="${c}" r="${r}" fill="none" stroke="${RING_COLORS[i]}"` +
        ` stroke-width="${w}" stroke-linecap="round" stroke-dasharray="${len * v} ${len}"` +
        ` transform="rotate(-90 ${c} ${c})"/>`;
    }
  });
  return out + '</svg>';
}

function headline(d) {
  if (!isRecord(d)) return 'Tolvera';
  const kcal = num(d.kcal) || 0;
  const target = num(d.target_kcal);
  if (target == null) return T('Azi ai %@ kcal', '<b>' + Fmt.int(kcal) + '</b>');
  const left = target - kcal;
  const text = left >= 0 ? 'Mai ai %@ kcal' : 'Ai trecut cu %@ kcal';
  // A marker keeps the unit inside the bold run whichever side of it the language puts the number.
  const bold = '<b>' + Fmt.int(Math.abs(left)) + ' kcal</b>';
  return T(text, '§').replace('§ kcal', () => bold);
}

function trayPixels(kcalShare, dark) {
  const canvas = document.createElement('canvas');
  canvas.width = 64;
  canvas.height = 64;
  const ctx = canvas.getContext('2d');
  ctx.lineWidth = 9;
  ctx.lineCap = 'round';
  ctx.strokeStyle = dark ? 'rgba(255,255,255,.32)' : 'rgba(51,32,74,.28)';
  ctx.beginPath();
  ctx.arc(32, 32, 24, 0, 2 * Math.PI);
  ctx.stroke();
  if (kcalShare > 0) {
    const top = -Math.PI / 2;
    ctx.strokeStyle = '#f2a541';
    ctx.beginPath();
    ctx.arc(32, 32, 24, top, top + 2 * Math.PI * Math.min(kcalShare, 1));
    ctx.stroke();
  }
  return Array.from(ctx.getImageData(0, 0, 64, 64).data);
}
