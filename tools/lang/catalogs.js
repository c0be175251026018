'use strict';
// The text catalogs: one flat JSON object per language, "<tag>.json", English the source.
// A key "name#category" is one plural form of "name"; a language has exactly the forms that
// its plural rules know. "{name}" in a text is a placeholder, filled in when the text is shown.

const fs = require('node:fs');
const path = require('node:path');

const SOURCE = 'en';
const PSEUDO = 'qps-ploc';
const SHIPPED = [SOURCE, 'de', 'fr', 'es', 'pt-BR', 'ja', 'zh-Hans', PSEUDO];
// Kept as they are in every language.
const NAMES = ['Velmora Switch', 'Velmora', 'Windows', 'WSL'];

const PLACEHOLDER = /\{[A-Za-z][A-Za-z0-9_]*\}/g;
const KEPT = new RegExp(`${PLACEHOLDER.source}|\\b(?:${NAMES.join('|')})\\b`, 'g');

function placeholders(text) {
  return (text.match(PLACEHOLDER) || []).sort();
}

function splitKey(key) {
  const at = key.indexOf('#');
  return at < 0 ? { family: key, category: null } : { family: key.slice(0, at), category: key.slice(at + 1) };
}

// The pseudo-language follows the source's plural forms: it is English in disguise.
function pluralCategories(tag) {
  return new Intl.PluralRules(tag === PSEUDO ? SOURCE : tag).resolvedOptions().pluralCategories.slice().sort();
}

// ------------------------------------------------------------------ the pseudo-language

const ACCENTED = {
  a: 'á', b: 'ƀ', c: 'ç', d: 'ď', e: 'é', f: 'ƒ', g: 'ĝ', h: 'ĥ', i: 'í', j: 'ĵ', k: 'ķ', l: 'ĺ', m: 'ɱ',
  n: 'ñ', o: 'ó', p: 'þ', q: 'ǫ', r: 'ŕ', s: 'š', t: 'ţ', u: 'ú', v: 'ṽ', w: 'ŵ', x: 'ẋ', y: 'ý', z: 'ž',
  A: 'Á', B: 'Ɓ', C: 'Ç', D: 'Ď', E: 'É', F: 'Ƒ', G: 'Ĝ', H: 'Ĥ', I: 'Í', J: 'Ĵ', K: 'Ķ', L: 'Ĺ', M: 'Ṁ',
  N: 'Ñ', O: 'Ó', P: 'Þ', Q: 'Ǫ', R: 'Ŕ', S: 'Š', T: 'Ţ', U: 'Ú', V: 'Ṽ', W: 'Ŵ', X: 'Ẋ', Y: 'Ý', Z: 'Ž',
};
// Words, so that the longer text wraps as a translation would.
const FILLER = 'ĺóŕéɱ íþšúɱ ďóĺóŕ šíţ áɱéţ çóñšéçţéţúŕ áďíþíšçíñĝ éĺíţ šéď ďó éíúšɱóď ţéɱþóŕ ';

function accent(text) {
  return Array.from(text, (ch) => ACCENTED[ch] || ch).join('');
}

// Accented letters, about 40 % longer, in brackets; placeholders and names stay as they are.
function pseudo(text) {
  let out = '';
  let at = 0;
  for (const match of text.matchAll(KEPT)) {
    out += accent(text.slice(at, match.index)) + match[0];
    at = match.index + match[0].length;
  }
  out += accent(text.slice(at));
  const length = Array.from(text).length;
  const padding = Math.round(length * 0.4) - 3;
  if (padding > 0) out += ' ' + FILLER.repeat(Math.ceil(padding / FILLER.length)).slice(0, padding).trimEnd();
  return '[' + out + ']';
}

function pseudoCatalog(source) {
  return Object.fromEntries(Object.entries(source).map(([key, text]) => [key, pseudo(text)]));
}

function formatCatalog(catalog) {
  return JSON.stringify(catalog, null, 2) + '\n';
}

// -------------------------------------------------------------------------- the check

function readCatalog(file, problems) {
  const name = path.basename(file);
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (error) {
    problems.push(`${name} is missing`);
    return null;
  }
  if (text.trim() === '') {
    problems.push(`${name} is empty`);
    return null;
  }
  let catalog;
  try {
    catalog = JSON.parse(text);
  } catch (error) {
    problems.push(`${name} is not JSON: ${error.message}`);
    return null;
  }
  if (catalog === null || typeof catalog !== 'object' || Array.isArray(catalog)) {
    problems.push(`${name} is not one JSON object`);
    return null;
  }
  if (Object.keys(catalog).length === 0) {
    problems.push(`${name} is empty`);
    return null;
  }
  for (const [key, value] of Object.entries(catalog)) {
    if (typeof value !== 'string') problems.push(`${name}: "${key}" is not a text`);
    else if (value.trim() === '') problems.push(`${name}: "${key}" is empty`);
  }
  return catalog;
}

// A text that a translation may leave as it is: nothing but names, placeholders and signs.
function onlyNames(text) {
  return !/\p{L}/u.test(text.replace(KEPT, ''));
}

// The keys a language must have: the source's, with each plural family in its own forms.
function expectedKeys(source, tag) {
  const keys = [];
  const families = new Set();
  for (const key of Object.keys(source)) {
    const { family, category } = splitKey(key);
    if (category === null) keys.push(key);
    else if (!families.has(family)) {
      families.add(family);
      for (const form of pluralCategories(tag)) keys.push(`${family}#${form}`);
    }
  }
  return keys;
}

// The source text a key is measured against: the same form, or the source's "other".
function sourceText(source, key) {
  if (Object.prototype.hasOwnProperty.call(source, key)) return source[key];
  const { family } = splitKey(key);
  return source[`${family}#other`];
}

function checkLanguage(folder, tag, source, problems) {
  const name = `${tag}.json`;
  const catalog = readCatalog(path.join(folder, name), problems);
  if (catalog === null) return;
  const expected = expectedKeys(source, tag);
  for (const key of expected) {
    if (!Object.prototype.hasOwnProperty.call(catalog, key)) problems.push(`${name} lacks "${key}"`);
  }
  for (const key of Object.keys(catalog)) {
    if (!expected.includes(key)) problems.push(`${name} has "${key}", which ${SOURCE}.json does not have`);
  }
  for (const key of expected) {
    const text = catalog[key];
    const original = sourceText(source, key);
    if (typeof text !== 'string' || text.trim() === '' || original === undefined) continue;
    const want = placeholders(original);
    const have = placeholders(text);
    for (const p of new Set(want)) {
      if (have.filter((h) => h === p).length < want.filter((w) => w === p).length) problems.push(`${name}: "${key}" loses ${p}`);
    }
    for (const p of new Set(have)) {
      if (have.filter((h) => h === p).length > want.filter((w) => w === p).length) problems.push(`${name}: "${key}" adds ${p}`);
    }
    if (tag !== PSEUDO && text === original && !onlyNames(text)) problems.push(`${name}: "${key}" is still the English text`);
  }
  if (tag === PSEUDO) {
    const made = pseudoCatalog(source);
    for (const key of Object.keys(made)) {
      if (catalog[key] !== undefined && catalog[key] !== made[key]) {
        problems.push(`${name}: "${key}" is not what tools/lang/pseudo makes of ${SOURCE}.json`);
      }
    }
  }
}

function checkSource(source, problems) {
  const name = `${SOURCE}.json`;
  const families = new Map();
  for (const key of Object.keys(source)) {
    const { family, category } = splitKey(key);
    if (category === null) continue;
    if (!families.has(family)) families.set(family, []);
    families.get(family).push(category);
  }
  const forms = pluralCategories(SOURCE);
  for (const [family, categories] of families) {
    if (categories.slice().sort().join() !== forms.join()) {
      problems.push(`${name}: "${family}" has the forms ${categories.join(', ')}; English has ${forms.join(', ')}`);
    }
  }
}

// Every problem of the catalog folder, as lines; none when it is right.
function checkFolder(folder) {
  const problems = [];
  let files = [];
  try {
    files = fs.readdirSync(folder).filter((file) => !file.startsWith('.'));
  } catch (error) {
    return [`${folder}: ${error.message}`];
  }
  for (const file of files) {
    if (!SHIPPED.some((tag) => `${tag}.json` === file)) problems.push(`${file} is not the catalog of a shipped language`);
  }
  const source = readCatalog(path.join(folder, `${SOURCE}.json`), problems);
  if (source === null) return problems;
  checkSource(source, problems);
  for (const tag of SHIPPED) if (tag !== SOURCE) checkLanguage(folder, tag, source, problems);
  return problems;
}

module.exports = { SOURCE, PSEUDO, SHIPPED, NAMES, pseudo, pseudoCatalog, formatCatalog, checkFolder };
