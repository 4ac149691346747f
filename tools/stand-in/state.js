// In-memory service state: accounts with their day and chat, tokens, codes.
'use strict';

const { PLATE_JPEG } = require('./fixtures');

const MAIN_EMAIL = 'ana.pop@example.com';
const DEMO_EMAIL = 'demo@tolvera.ro';

function pad(n) {
  return String(n).padStart(2, '0');
}

// The journal day is the machine's local date, as a person at it sees it.
function todayIso(now = new Date()) {
  return `${now.getFullYear()}-${pad(now.getMonth() + 1)}-${pad(now.getDate())}`;
}

function clockTime(now = new Date()) {
  return `${pad(now.getHours())}:${pad(now.getMinutes())}`;
}

function emptyDay() {
  return {
    today: todayIso(),
    target_kcal: 2000,
    targets: { protein: 110, fiber: 30, carbs: 230, fat: 70 },
    entries: [],
    // Fields set here win over the figures summed from the entries.
    override: {},
  };
}

const SEED_DAY = {
  ro: [
    {
      name: 'Iaurt grecesc cu ovăz și afine',
      time: '08:10',
      kcal: 380,
      protein: 24,
      fiber: 7,
      carbs: 48,
      fat: 9,
    },
    { name: 'Cafea cu lapte', time: '10:30', kcal: 90, protein: 5, fiber: 0, carbs: 8, fat: 4 },
    {
      name: 'Ciorbă de legume cu pâine',
      time: '13:15',
      by: 'Mihai',
      kcal: 520,
      protein: 18,
      fiber: 11,
      carbs: 72,
      fat: 14,
    },
  ],
  en: [
    {
      name: 'Greek yoghurt with oats and blueberries',
      time: '08:10',
      kcal: 380,
      protein: 24,
      fiber: 7,
      carbs: 48,
      fat: 9,
    },
    { name: 'Coffee with milk', time: '10:30', kcal: 90, protein: 5, fiber: 0, carbs: 8, fat: 4 },
    {
      name: 'Vegetable soup with bread',
      time: '13:15',
      by: 'Mihai',
      kcal: 520,
      protein: 18,
      fiber: 11,
      carbs: 72,
      fat: 14,
    },
  ],
};

const SEED_CHAT = {
  ro: [
    { role: 'user', body: 'Iaurt grecesc cu ovăz și afine' },
    {
      role: 'assistant',
      body: 'Am notat *iaurt grecesc cu ovăz și afine*: aproximativ *380 kcal* și 24 g proteine. Un început bun de zi!',
    },
    { role: 'user', body: 'Prânzul', photo: true },
    {
      role: 'assistant',
      body: 'Arată bine! Am notat *ciorbă de legume cu pâine*, cam *520 kcal*.\nMai ai *1.010 kcal* pentru azi.',
    },
    { role: 'user', who: 'Mihai', body: 'Am luat și eu ciorbă, e foarte bună azi.' },
  ],
  en: [
    { role: 'user', body: 'Greek yoghurt with oats and blueberries' },
    {
      role: 'assistant',
      body: 'Logged *Greek yoghurt with oats and blueberries*: about *380 kcal* and 24 g protein. A good start to the day!',
    },
    { role: 'user', body: 'Lunch', photo: true },
    {
      role: 'assistant',
      body: 'Looks good! Logged *vegetable soup with bread*, about *520 kcal*.\nYou have *1,010 kcal* left today.',
    },
    { role: 'user', who: 'Mihai', body: 'I had the soup too, it is very good today.' },
  ],
};

function createState(options) {
  const state = {
    accounts: new Map(),
    tokens: new Map(), // token -> {email, device, via, issued}
    loginCodes: new Map(), // email -> code
    deleteCodes: new Map(), // email -> code
    handoffs: new Map(), // code -> {proof, email, via, locale, used}
    outbox: [], // e-mails "sent": {to, kind, code, locale, at}
    nextMessageId: 101,
    nextAccountId: 1,
    dev: {
      token: null,
      lang: options.devLang,
      prefs: { ...options.prefs },
      tray: { picture: null, tooltip: null, labels: null, calls: 0 },
      opened: [],
      windows: [],
      signIn: null,
    },
  };
  const lang = options.locale === 'en' ? 'en' : 'ro';
  const main = addAccount(state, {
    email: MAIN_EMAIL,
    first_name: 'Ana',
    locale: options.locale,
    ready: !options.unfinished,
  });
  if (!options.empty) {
    main.day.entries = SEED_DAY[lang].map((e) => ({ ...e }));
    for (const m of SEED_CHAT[lang]) {
      addMessage(state, main, { ...m, photoBytes: m.photo ? PLATE_JPEG : null });
    }
  }
  addAccount(state, { email: DEMO_EMAIL, first_name: 'Demo', locale: 'ro', demo: true });
  return state;
}

function addAccount(state, fields) {
  const email = String(fields.email).trim().toLowerCase();
  const account = {
    id: state.nextAccountId++,
    email,
    first_name: '',
    photo_url: '',
    locale: 'ro',
    ready: true,
    needs_consent: false,
    needs_ai_consent: false,
    demo: false,
    day: emptyDay(),
    messages: [],
  };
  for (const [k, v] of Object.entries(fields)) {
    if (k !== 'email' && k !== 'day' && k !== 'messages') account[k] = v;
  }
  state.accounts.set(email, account);
  return account;
}

function findAccount(state, email) {
  return (
    state.accounts.get(
      String(email || '')
        .trim()
        .toLowerCase(),
    ) || null
  );
}

function addMessage(
  state,
  account,
  { role = 'user', who = null, body = '', status = 'done', photo, photoBytes = null },
) {
  const m = {
    id: state.nextMessageId++,
    role,
    who,
    body,
    photo: Boolean(photo || photoBytes),
    status,
    created_at: new Date().toISOString(),
    photoBytes,
  };
  account.messages.push(m);
  return m;
}

function publicMe(a) {
  return {
    demo: a.demo,
    email: a.email,
    first_name: a.first_name,
    id: a.id,
    locale: a.locale,
    needs_ai_consent: a.needs_ai_consent,
    needs_consent: a.needs_consent,
    photo_url: a.photo_url,
    ready: a.ready,
  };
}

function publicMessage(m) {
  return {
    body: m.body,
    created_at: m.created_at,
    id: m.id,
    photo: m.photo,
    role: m.role,
    status: m.status,
    who: m.who,
  };
}

function sum(entries, key) {
  return Math.round(entries.reduce((s, e) => s + (Number(e[key]) || 0), 0) * 10) / 10;
}

// The day record as GET /day answers it.
function publicDay(day) {
  const entries = day.entries.map((e) => {
    const out = { kcal: e.kcal, name: e.name };
    if (e.time != null) out.time = e.time;
    if (e.by != null) out.by = e.by;
    return out;
  });
  const record = {
    entries,
    kcal: sum(day.entries, 'kcal'),
    macros: {
      carbs: sum(day.entries, 'carbs'),
      fat: sum(day.entries, 'fat'),
      fiber: sum(day.entries, 'fiber'),
      protein: sum(day.entries, 'protein'),
    },
    target_kcal: day.target_kcal,
    today: day.today,
  };
  if (day.targets) record.targets = { ...day.targets };
  return { ...record, ...day.override };
}

// A JSON-friendly copy of everything, for the control API.
function snapshot(state) {
  const accounts = [...state.accounts.values()].map((a) => ({
    ...publicMe(a),
    day: publicDay(a.day),
    messages: a.messages.map((m) => ({
      ...publicMessage(m),
      photo_bytes: m.photoBytes ? m.photoBytes.length : 0,
    })),
  }));
  return {
    accounts,
    tokens: [...state.tokens.entries()].map(([token, t]) => ({ token, ...t })),
    outbox: state.outbox,
    handoffs: [...state.handoffs.entries()].map(([code, h]) => ({ code, ...h })),
    dev: {
      ...state.dev,
      signIn: state.dev.signIn ? { via: state.dev.signIn.via, url: state.dev.signIn.url } : null,
    },
  };
}

module.exports = {
  MAIN_EMAIL,
  DEMO_EMAIL,
  todayIso,
  clockTime,
  createState,
  addAccount,
  findAccount,
  addMessage,
  publicMe,
  publicMessage,
  publicDay,
  snapshot,
};
