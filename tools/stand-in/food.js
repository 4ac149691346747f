// A rough meal estimate from a line of text, so that logging moves the day.
'use strict';

// Per portion: kcal, protein, fiber, carbs, fat. Keys are word stems, ro and en.
const FOODS = [
  [
    ['ou', 'oua', 'ouă', 'egg'],
    [78, 6, 0, 0.6, 5],
  ],
  [['omlet'], [320, 20, 1, 3, 25]],
  [
    ['paine', 'pâine', 'bread', 'toast'],
    [160, 5, 2, 30, 2],
  ],
  [
    ['iaurt', 'yog'],
    [150, 12, 0, 8, 8],
  ],
  [
    ['ovaz', 'ovăz', 'oat'],
    [150, 5, 4, 27, 3],
  ],
  [['banan'], [105, 1, 3, 27, 0]],
  [
    ['mar', 'măr', 'mere', 'apple'],
    [95, 0, 4, 25, 0],
  ],
  [
    ['salat', 'salad'],
    [180, 4, 5, 12, 13],
  ],
  [
    ['pui', 'chicken'],
    [280, 40, 0, 0, 12],
  ],
  [
    ['orez', 'rice'],
    [210, 4, 1, 45, 0.5],
  ],
  [
    ['paste', 'pasta', 'spaghet'],
    [420, 14, 4, 75, 8],
  ],
  [['pizza'], [700, 28, 4, 80, 28]],
  [
    ['ciorb', 'supa', 'supă', 'soup'],
    [240, 10, 5, 28, 8],
  ],
  [
    ['cafea', 'coffee'],
    [60, 3, 0, 5, 3],
  ],
  [
    ['branz', 'brânz', 'cheese'],
    [110, 7, 0, 1, 9],
  ],
  [
    ['ciocolat', 'chocolate'],
    [230, 3, 3, 24, 13],
  ],
  [
    ['somon', 'salmon', 'peste', 'pește', 'fish'],
    [360, 34, 0, 0, 22],
  ],
  [
    ['cartof', 'potato'],
    [160, 4, 4, 36, 0.2],
  ],
];

const PHOTO_MEAL = [550, 28, 8, 55, 20];
const UNKNOWN_MEAL = [350, 15, 4, 40, 12];
const COUNT_WORDS = {
  un: 1,
  o: 1,
  a: 1,
  one: 1,
  doua: 2,
  două: 2,
  doi: 2,
  two: 2,
  trei: 3,
  three: 3,
};

function toEntry(v) {
  const [kcal, protein, fiber, carbs, fat] = v.map((x) => Math.round(x));
  return { kcal, protein, fiber, carbs, fat };
}

// Sums the foods named in the text, each times the count written before it.
function estimate(text, hasPhoto) {
  const words = String(text || '')
    .toLowerCase()
    .split(/[^\p{L}\p{N}]+/u)
    .filter(Boolean);
  const total = [0, 0, 0, 0, 0];
  let found = false;
  words.forEach((w, i) => {
    const food = FOODS.find(([stems]) =>
      stems.some((s) => w === s || (s.length > 2 && w.startsWith(s))),
    );
    if (!food) return;
    found = true;
    const prev = words[i - 1];
    const count =
      prev && /^\d+$/.test(prev) && Number(prev) <= 20 ? Number(prev) : COUNT_WORDS[prev] || 1;
    food[1].forEach((x, k) => (total[k] += x * count));
  });
  if (!found) return toEntry(hasPhoto ? PHOTO_MEAL : UNKNOWN_MEAL);
  return toEntry(total);
}

// The meal's name in the journal: the line itself, tidied and shortened.
function mealName(text, lang) {
  const line = String(text || '')
    .trim()
    .split('\n')[0]
    .trim();
  if (!line) return lang === 'en' ? 'Meal from a photo' : 'Masă din poză';
  const short = line.length > 60 ? line.slice(0, 59).trimEnd() + '…' : line;
  return short[0].toUpperCase() + short.slice(1);
}

module.exports = { estimate, mealName };
