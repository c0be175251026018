'use strict';
// The text catalogs of the page and of the native program: the check that guards them, its
// faults one by one, and the pseudo-language made from English by rule.

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { checkFolder, pseudo, NAMES } = require('../../tools/lang/catalogs');

const ROOT = path.resolve(__dirname, '..', '..');
const PAGE_CATALOGS = path.join(ROOT, 'src', 'lang');
const NATIVE_CATALOGS = path.join(ROOT, 'native', 'lang');

const folders = [];
after(() => {
  for (const folder of folders) fs.rmSync(folder, { recursive: true, force: true });
});

// A copy of the page's catalogs, changed by `change(read, write, remove)`.
function changedCopy(change) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'catalogs-'));
  folders.push(folder);
  for (const file of fs.readdirSync(PAGE_CATALOGS)) fs.copyFileSync(path.join(PAGE_CATALOGS, file), path.join(folder, file));
  const file = (tag) => path.join(folder, `${tag}.json`);
  const read = (tag) => JSON.parse(fs.readFileSync(file(tag), 'utf8'));
  const write = (tag, content) => fs.writeFileSync(file(tag), typeof content === 'string' ? content : JSON.stringify(content, null, 2));
  change({ read, write, remove: (tag) => fs.rmSync(file(tag)), edit: (tag, edit) => write(tag, edit(read(tag))) });
  return folder;
}

function tool(name, ...args) {
  return spawnSync(process.execPath, [path.join(ROOT, 'tools', 'lang', name), ...args], { encoding: 'utf8' });
}

test('the shipped catalogs pass the check, the native program\'s too when it has them', () => {
  const given = [PAGE_CATALOGS, NATIVE_CATALOGS].filter((folder) => fs.existsSync(folder));
  const result = tool('check', ...given);
  assert.equal(result.stderr, '');
  assert.equal(result.status, 0);
  // Without folders it checks the same ones.
  assert.equal(tool('check').status, 0);
});

const without = (key) => (catalog) => {
  delete catalog[key];
  return catalog;
};
const setting = (key, value) => (catalog) => ({ ...catalog, [key]: value });

test('the check names each fault of a catalog', () => {
  const cases = [
    ['a key missing', ({ edit }) => edit('de', without('hintRunning')), ['de.json lacks "hintRunning"']],
    ['a key too many', ({ edit }) => edit('fr', setting('hintExtra', 'Encore')), ['fr.json has "hintExtra", which en.json does not have']],
    [
      'a placeholder lost',
      ({ edit }) => edit('es', setting('failStartDesktop', 'No se pudo iniciar el escritorio de Velmora.')),
      ['es.json: "failStartDesktop" loses {reason}'],
    ],
    ['a placeholder added', ({ edit }) => edit('ja', setting('hintStarting', '{name} を起動しています…')), ['ja.json: "hintStarting" adds {name}']],
    [
      'a placeholder translated',
      ({ edit }) => edit('de', setting('failBootSwitcher', 'Der Startumschalter konnte nicht ausgeführt werden: {grund}')),
      ['de.json: "failBootSwitcher" loses {reason}', 'de.json: "failBootSwitcher" adds {grund}'],
    ],
    [
      'one placeholder of two lost',
      ({ edit }) => edit('pt-BR', setting('messageUnreachable', 'O Windows não conseguiu acessar o ambiente Velmora.')),
      ['pt-BR.json: "messageUnreachable" loses {reason}'],
    ],
    ['an empty file', ({ write }) => write('pt-BR', ''), ['pt-BR.json is empty']],
    ['a file of white space', ({ write }) => write('de', ' \n'), ['de.json is empty']],
    ['an empty object', ({ write }) => write('zh-Hans', '{}'), ['zh-Hans.json is empty']],
    ['an empty text', ({ edit }) => edit('de', setting('statusReady', '')), ['de.json: "statusReady" is empty']],
    ['a text that is not a text', ({ edit }) => edit('fr', setting('statusReady', 7)), ['fr.json: "statusReady" is not a text']],
    ['a text left in English', ({ edit }) => edit('fr', setting('closeLink', 'Close Velmora desktop')), ['fr.json: "closeLink" is still the English text']],
    ['a plural form missing', ({ edit }) => edit('fr', without('restartConfirmDesc#many')), ['fr.json lacks "restartConfirmDesc#many"']],
    [
      'a plural form the language does not have',
      ({ edit }) => edit('ja', setting('restartConfirmDesc#one', '{count} 秒以内')),
      ['ja.json has "restartConfirmDesc#one", which en.json does not have'],
    ],
    [
      'the pseudo-language edited by hand',
      ({ edit }) => edit('qps-ploc', setting('statusReady', '[Ready!]')),
      ['qps-ploc.json: "statusReady" is not what tools/lang/pseudo makes of en.json'],
    ],
    [
      'English changed, the pseudo-language not made again',
      ({ edit }) => edit('en', setting('statusReady', 'All set')),
      ['qps-ploc.json: "statusReady" is not what tools/lang/pseudo makes of en.json'],
    ],
    ['a language missing', ({ remove }) => remove('es'), ['es.json is missing']],
    ['a language not shipped', ({ write, read }) => write('it', read('de')), ['it.json is not the catalog of a shipped language']],
  ];
  for (const [name, change, problems] of cases) {
    assert.deepEqual(checkFolder(changedCopy(change)), problems, name);
  }
  assert.match(checkFolder(changedCopy(({ write }) => write('es', '{"statusReady": "Listo",}')))[0], /^es\.json is not JSON: /);
});

test('a translation may keep a text that holds nothing but names and placeholders', () => {
  const folder = changedCopy(({ edit }) => {
    for (const tag of ['en', 'de', 'fr', 'es', 'pt-BR', 'ja', 'zh-Hans']) edit(tag, setting('product', 'Velmora Switch ({version})'));
  });
  assert.equal(tool('pseudo', folder).status, 0);
  assert.deepEqual(checkFolder(folder), []);
});

test('the check and the generator on the command line: folders named, problems on standard error', () => {
  const folder = changedCopy(({ edit }) => edit('en', setting('statusReady', 'All set')));
  const failed = tool('check', PAGE_CATALOGS, folder);
  assert.equal(failed.status, 1);
  assert.equal(failed.stderr, `${folder}: qps-ploc.json: "statusReady" is not what tools/lang/pseudo makes of en.json\n`);
  // Made again from English, the pseudo-language passes.
  assert.equal(tool('pseudo', folder).status, 0);
  assert.deepEqual(tool('check', folder).status, 0);
  assert.equal(JSON.parse(fs.readFileSync(path.join(folder, 'qps-ploc.json'), 'utf8')).statusReady, pseudo('All set'));
});

test('the pseudo-language: accented, about 40 % longer, in brackets, placeholders and names untouched', () => {
  const kept = new RegExp(`\\{[A-Za-z][A-Za-z0-9_]*\\}|\\b(?:${NAMES.join('|')})\\b`, 'g');
  const cases = [
    'Open Velmora',
    'Click again within {count} seconds to restart into Velmora.',
    'Windows did not restart (error {code}). Nothing was changed.',
    'This window has no connection to the Velmora Switch program.',
    'WSL is not installed on this PC.',
    'The folder "{folder}" belongs to another user, so the boot switcher was not written there.',
  ];
  for (const text of cases) {
    const made = pseudo(text);
    assert.ok(made.startsWith('[') && made.endsWith(']'), made);
    assert.deepEqual(made.match(kept), text.match(kept), `${made}: the same placeholders and names, in order`);
    assert.doesNotMatch(made.replace(kept, ''), /[A-Za-z]/, `${made}: every other letter accented`);
    const growth = Array.from(made).length / Array.from(text).length;
    assert.ok(growth > 1.3 && growth < 1.5, `${made}: ${growth.toFixed(2)} times as long`);
  }
  assert.equal(pseudo('Ready'), '[Ŕéáďý]', 'a short text gets only its brackets');
});
