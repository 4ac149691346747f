// The service's own texts, in the language the request asked for.
'use strict';

const TEXTS = {
  unauthorized: [
    'Sesiunea a expirat. Intră din nou în cont.',
    'Your session has expired. Please sign in again.',
  ],
  badEmail: ['Adresa de email nu pare corectă.', "That email address doesn't look right."],
  badCode: ['Codul nu e corect sau a expirat.', 'The code is wrong or has expired.'],
  badHandoff: ['Intrarea nu a putut fi confirmată.', 'The sign-in could not be confirmed.'],
  emptyMessage: ['Scrie ceva sau adaugă o poză.', 'Write something or add a photo.'],
  badForm: ['Mesajul nu a putut fi citit.', 'The message could not be read.'],
  notFound: ['Nu am găsit ce ai cerut.', 'Not found.'],
  badRequest: ['Cererea nu e corectă.', 'Bad request.'],
  tooMany: ['Prea multe încercări. Mai așteaptă puțin.', 'Too many tries. Please wait a little.'],
  logged: [
    (m) => `Am notat *${m.name}*: aproximativ *${m.kcal} kcal* și ${m.protein} g proteine.`,
    (m) => `Logged *${m.name}*: about *${m.kcal} kcal* and ${m.protein} g protein.`,
  ],
  left: [(n) => `Mai ai *${n} kcal* pentru azi.`, (n) => `You have *${n} kcal* left today.`],
  over: [
    (n) => `Ai trecut cu *${n} kcal* de ținta de azi.`,
    (n) => `You are *${n} kcal* over today's target.`,
  ],
};

// "en" when the request's Accept-Language starts with it, "ro" otherwise.
function langOf(req) {
  const h = String((req && req.headers['accept-language']) || '')
    .trim()
    .toLowerCase();
  return h.startsWith('en') ? 'en' : 'ro';
}

function text(key, lang, ...args) {
  const t = TEXTS[key][lang === 'en' ? 1 : 0];
  return typeof t === 'function' ? t(...args) : t;
}

function groupInt(n, lang) {
  return Math.round(n).toLocaleString(lang === 'en' ? 'en-GB' : 'ro-RO');
}

module.exports = { text, langOf, groupInt };
