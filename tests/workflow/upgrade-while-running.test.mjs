// The Windows job's upgrade of the running program (tests/release/upgrade-while-running.ps1)
// runs whole only on Windows; here PowerShell 7 parses it and runs its first step against a
// msiexec stand-in, and the job's step must match what the script declares and read the
// installers where the build job uploads them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { pwsh, skipWithoutPwsh } from '../pwsh.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const script = path.join(root, 'tests', 'release', 'upgrade-while-running.ps1');
const workflow = fs.readFileSync(path.join(root, '.github', 'workflows', 'windows.yml'), 'utf8');

// The script's syntax errors and its parameters, from PowerShell's own parser.
function parse(file) {
  const command = `
    $tokens = $null; $errors = $null
    $ast = [System.Management.Automation.Language.Parser]::ParseFile('${file.replaceAll("'", "''")}', [ref]$tokens, [ref]$errors)
    $parameters = @(foreach ($p in $ast.ParamBlock.Parameters) {
      @{ name = $p.Name.VariablePath.UserPath
         mandatory = [bool]($p.Attributes | Where-Object { $_.NamedArguments.ArgumentName -contains 'Mandatory' }) }
    })
    @{ errors = @($errors | ForEach-Object { "$($_.Extent.StartLineNumber): $($_.Message)" }); parameters = $parameters } |
      ConvertTo-Json -Depth 4 -Compress`;
  const run = spawnSync(pwsh, ['-NoLogo', '-NoProfile', '-NonInteractive', '-Command', command], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(run.stdout);
}

// The step's command, its continuation lines joined.
function step(name) {
  const at = workflow.indexOf(`- name: ${name}\n`);
  assert.ok(at >= 0, `windows.yml has no step "${name}"`);
  const block = workflow.slice(at).split(/\n(?= {6}- )/)[0];
  return block.replace(/ [`\\]\n\s*/g, ' ');
}

test('PowerShell parses the script and the step passes what it declares', { skip: skipWithoutPwsh }, () => {
  const { errors, parameters } = parse(script);
  assert.deepEqual(errors, []);
  const run = step('Upgrade the installed program while it runs');
  assert.match(run, /\.\/tests\/release\/upgrade-while-running\.ps1 /);
  const given = [...run.matchAll(/ -(\w+) /g)].map((match) => match[1]);
  const declared = parameters.map(({ name }) => name);
  assert.deepEqual(given.filter((name) => !declared.includes(name)), [], `declared: ${declared}`);
  const mandatory = parameters.filter(({ mandatory: must }) => must).map(({ name }) => name);
  assert.deepEqual(mandatory.filter((name) => !given.includes(name)), [], 'mandatory parameters not given');
  assert.ok(mandatory.length >= 4, `mandatory: ${mandatory}`);
});

test('a broken copy of the script is reported', { skip: skipWithoutPwsh }, async (t) => {
  const copy = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'upgrade-script-')), 'broken.ps1');
  t.after(() => fs.rmSync(path.dirname(copy), { recursive: true, force: true }));
  // A colon right after a variable in a string is a scope reference that PowerShell refuses.
  fs.writeFileSync(copy, fs.readFileSync(script, 'utf8').replace('"exit ${status}: the old', '"exit $status: the old'));
  assert.notDeepEqual(parse(copy).errors, []);
});

// msiexec as a stand-in on PATH that records its arguments and ends with the given status
// without installing anything: the script must stop at its first step and say why.
const MSIEXEC = `#!/bin/sh
printf '%s\n' "$@" >>"$MSIEXEC_ARGUMENTS"
exit "$MSIEXEC_EXIT"
`;

test('a failed install ends the run at once, after msiexec got its arguments whole', { skip: skipWithoutPwsh }, async (t) => {
  // Spaces in every path, as in a user's profile.
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'upgrade run-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  fs.mkdirSync(path.join(dir, 'bin'));
  fs.mkdirSync(path.join(dir, 'data'));  // the profile's local folder, which always exists on Windows
  fs.writeFileSync(path.join(dir, 'bin', 'msiexec.exe'), MSIEXEC, { mode: 0o755 });
  for (const name of ['older build.msi', 'newer build.msi', 'newer build.exe']) fs.writeFileSync(path.join(dir, name), '');
  const cases = [
    // Any failure (a stand-in here ends with 8 bits, not Windows Installer's 1603).
    { exit: '3', says: /^FAILED: install: exit 3$/m },
    // Ended well, yet nothing where the program belongs.
    { exit: '0', says: /^FAILED: install: exit 0$/m },
  ];
  for (const { exit, says } of cases) {
    const recorded = path.join(dir, `arguments-${exit}`);
    const run = spawnSync(pwsh, ['-NoLogo', '-NoProfile', '-NonInteractive', '-File', script,
      '-Msi', path.join(dir, 'older build.msi'), '-NewerMsi', path.join(dir, 'newer build.msi'),
      '-NewerExe', path.join(dir, 'newer build.exe'), '-LogFolder', path.join(dir, 'msiexec logs'),
      '-TimeoutSeconds', '2', '-RunSeconds', '0'], {
      env: { ...process.env, PATH: `${path.join(dir, 'bin')}${path.delimiter}${process.env.PATH}`,
        XDG_DATA_HOME: path.join(dir, 'data'), MSIEXEC_ARGUMENTS: recorded, MSIEXEC_EXIT: exit },
      encoding: 'utf8', timeout: 60_000,
    });
    const output = run.stdout + run.stderr;
    assert.equal(run.status, 1, output);
    assert.match(output, says);
    assert.doesNotMatch(output, /^ok:/m);
    // One msiexec run: nothing was installed, so nothing is upgraded or uninstalled.
    assert.deepEqual(fs.readFileSync(recorded, 'utf8').split('\n').slice(0, -1),
      ['/i', path.join(dir, 'older build.msi'), '/qn', '/l*v', path.join(dir, 'msiexec logs', 'install.log')]);
  }
});

test('the Windows job reads the installers where the build job writes and uploads them', () => {
  const made = step('Make the installers for the upgrade test').match(/upgrade-pair \S+ \S+ \S+ (\S+)/);
  assert.ok(made, 'the build job does not run tests/release/upgrade-pair');
  const folder = made[1];
  const uploaded = workflow.match(/name: windows-build\n[\s\S]*?path: \|\n((?: {12}\S+\n)+)/);
  assert.ok(uploaded, 'no windows-build artefact');
  assert.ok(uploaded[1].split('\n').map((line) => line.trim()).some((line) => line.replace(/\/$/, '') === folder),
    `${folder} is not uploaded`);
  const run = step('Upgrade the installed program while it runs');
  for (const [parameter, file] of [['Msi', 'older.msi'], ['NewerMsi', 'newer.msi'], ['NewerExe', 'newer.exe']]) {
    assert.match(run, new RegExp(` -${parameter} ${folder}/${file.replace('.', '\\.')} `), parameter);
  }
});
