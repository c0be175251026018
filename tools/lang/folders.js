'use strict';
// The catalog folders a tool works on: those given, or the page's and, when it is there, the
// native program's.

const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..', '..');

function catalogFolders(given) {
  if (given.length > 0) return given;
  return [path.join(ROOT, 'src', 'lang'), path.join(ROOT, 'native', 'lang')].filter(
    (folder, index) => index === 0 || fs.existsSync(folder),
  );
}

module.exports = { catalogFolders };
