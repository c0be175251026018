// scripts/setup's own steps after the packages: PowerShell 7 comes as the .NET tool for each
// group whose tests run it, seen through a stand-in `dotnet` that records what it is asked.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { onPath } from '../pwsh.mjs';
import { setupGroups } from './setup-groups.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

// As scripts/setup tells: the package, or for npm a program of that name (Node.js builds that
// bundle npm conflict with Debian's npm package).
const installed = (name) =>
  spawnSync('dpkg-query', ['-W', '-f=${Status}', name], { encoding: 'utf8' }).stdout === 'install ok installed' ||
  (name === 'npm' && onPath('npm') !== null);

const folders = [];
after(() => folders.forEach((dir) => fs.rmSync(dir, { recursive: true, force: true })));

function setupWithStandIn(group) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'setup-'));
  folders.push(dir);
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin);
  const record = path.join(dir, 'dotnet-calls');
  fs.writeFileSync(path.join(bin, 'dotnet'), `#!/bin/sh\necho "$*" >>"${record}"\n`, { mode: 0o755 });
  // No pwsh anywhere it looks: not on PATH, not in a HOME of the test's own.
  const PATH = [bin, ...(process.env.PATH ?? '').split(':').filter((entry) => entry && !fs.existsSync(path.join(entry, 'pwsh')))].join(':');
  const result = spawnSync(path.join(root, 'scripts', 'setup'), [group], {
    encoding: 'utf8', env: { ...process.env, PATH, HOME: dir },
  });
  const calls = fs.existsSync(record) ? fs.readFileSync(record, 'utf8') : '';
  return { ...result, calls };
}

const cases = [
  { group: 'workflow', installs: true },
  { group: 'script', installs: true },
  { group: 'core', installs: false },
];
for (const { group, installs } of cases) {
  // Only where the group's packages are here already: the test must not install any.
  const missing = setupGroups()[group].filter((name) => !installed(name));
  const skip = missing.length ? `missing prerequisite: ${missing.join(' ')} (scripts/setup ${group})` : false;
  test(`scripts/setup ${group} ${installs ? 'installs' : 'does not install'} PowerShell 7 where it is missing`, { skip }, () => {
    const result = setupWithStandIn(group);
    assert.equal(result.status, 0, result.stderr);
    const asked = /^tool install --global PowerShell --version \S+$/m.test(result.calls);
    assert.equal(asked, installs, `dotnet was asked: ${JSON.stringify(result.calls)}\n${result.stdout}${result.stderr}`);
  });
}
