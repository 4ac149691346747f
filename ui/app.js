// Main window page. Loaded after core.js; shares its globals.
'use strict';

// ---- chat ----
// ---- end chat ----
