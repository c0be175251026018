// The Windows job runs tests/script/windows-powershell-check.ps1 under Windows PowerShell 5.1,
// the PowerShell that runs the boot switch script on a PC. Here PowerShell 7 runs the same
// check, so that the check itself is known to pass on a sound script and to report a broken one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { pwsh, skipWithoutPwsh } from '../pwsh.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const check = path.join('tests', 'script', 'windows-powershell-check.ps1');

function runCheck(tree) {
  return spawnSync(pwsh, ['-NoLogo', '-NoProfile', '-NonInteractive', '-File', path.join(tree, check), '-Shell', pwsh],
    { encoding: 'utf8' });
}

test('the check passes on the boot switch script as it stands', { skip: skipWithoutPwsh }, () => {
  const run = runCheck(root);
  assert.equal(run.status, 0, run.stdout + run.stderr);
  assert.match(run.stdout, /ok: japanese gives \{7d2b9e40/);
  assert.match(run.stdout, /ok: a linked folder is refused/);
  assert.match(run.stdout, /ok: a link above the folder is accepted/);
  assert.match(run.stdout, /ok: planted core modules run no command of theirs/);
  assert.match(run.stdout, /ok: a hard-linked log is refused/);
});

// A copy of the tree that the check reads, with the script changed as given.
function treeWith(t, change) {
  const tree = fs.mkdtempSync(path.join(os.tmpdir(), 'powershell-check-'));
  t.after(() => fs.rmSync(tree, { recursive: true, force: true }));
  for (const part of ['native', 'tests/script', 'tests/fixtures']) fs.mkdirSync(path.join(tree, part), { recursive: true });
  fs.copyFileSync(path.join(root, check), path.join(tree, check));
  fs.cpSync(path.join(root, 'tests', 'script', 'planted-modules'), path.join(tree, 'tests', 'script', 'planted-modules'), { recursive: true });
  for (const name of fs.readdirSync(path.join(root, 'tests', 'fixtures'))) {
    fs.copyFileSync(path.join(root, 'tests', 'fixtures', name), path.join(tree, 'tests', 'fixtures', name));
  }
  const script = fs.readFileSync(path.join(root, 'native', 'boot-switch.ps1'), 'utf8');
  const changed = change(script);
  assert.notEqual(changed, script, 'the part to change was not found in the script');
  fs.writeFileSync(path.join(tree, 'native', 'boot-switch.ps1'), changed);
  return tree;
}

test('the check reports a script that takes the identifier by its English label', { skip: skipWithoutPwsh }, (t) => {
  const tree = treeWith(t, (script) => script.replace("[regex]'(?m)^-+[ \\t]*\\r?\\n[^\\r\\n]*?", "[regex]'(?m)^-+[ \\t]*\\r?\\nidentifier[^\\r\\n]*?"));
  const run = runCheck(tree);
  assert.equal(run.status, 1, run.stdout + run.stderr);
  assert.match(run.stdout, /FAILED: german: exit 2, 'NOENTRY'/);
  assert.doesNotMatch(run.stdout, /FAILED: ubuntu/);
});

test('the check reports a script that takes its commands from wherever the module path leads', { skip: skipWithoutPwsh }, (t) => {
  const tree = treeWith(t, (script) => script
    .replace("$PSModuleAutoLoadingPreference = 'None'\n", '')
    .replace(/^foreach \(\$module in .*\n.*\n\}\n/m, ''));
  const run = runCheck(tree);
  assert.equal(run.status, 1, run.stdout + run.stderr);
  assert.match(run.stdout, /FAILED: planted core modules: .*Microsoft\.PowerShell\.Utility\\Write-Output ran/);
  assert.match(run.stdout, /ok: ubuntu gives/);
});

test('the Windows job runs the check under Windows PowerShell', () => {
  const workflow = fs.readFileSync(path.join(root, '.github', 'workflows', 'windows.yml'), 'utf8');
  const at = workflow.indexOf('- name: Run the boot switch script under Windows PowerShell\n');
  assert.ok(at >= 0, 'no such step in windows.yml');
  const block = workflow.slice(at).split(/\n(?= {6}- )/)[0];
  assert.match(block, /\n {8}shell: powershell\n/);
  assert.match(block, /\.\/tests\/script\/windows-powershell-check\.ps1 -Shell powershell\.exe/);
});
