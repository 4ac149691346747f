// ESLint over the pages (ui/) and the bridge's scripts (src/platform/*.js):
// eslint's recommended rules, for classic scripts in a browser.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const js = require('@eslint/js');
const globals = require('globals');

// The pages load core.js before their own script, as classic scripts sharing
// one global scope: what core.js declares at its top level (unindented
// declarations) is a global of app.js and quick.js.
const core = fs.readFileSync(path.join(__dirname, 'ui', 'core.js'), 'utf8');
const shared = Object.fromEntries(
  [...core.matchAll(/^(?:const|let|var|(?:async\s+)?function\*?|class)\s+([\w$]+)/gm)].map(
    ([, name]) => [name, 'readonly'],
  ),
);

module.exports = [
  js.configs.recommended,
  {
    files: ['ui/**/*.js', 'src/platform/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: {
        ...globals.browser,
        // Development switches the stand-in's pages set; the program never does.
        DEV_THEME: 'readonly',
        DEV_KEEP: 'readonly',
      },
    },
    rules: {
      // `catch (_)`: the error is dropped on purpose.
      'no-unused-vars': ['error', { caughtErrorsIgnorePattern: '^_$' }],
    },
  },
  {
    // The shared scope's names are for the pages' own scripts.
    files: ['ui/core.js'],
    rules: { 'no-unused-vars': ['error', { vars: 'local', caughtErrorsIgnorePattern: '^_$' }] },
  },
  {
    files: ['ui/app.js', 'ui/quick.js'],
    languageOptions: { globals: shared },
  },
];
