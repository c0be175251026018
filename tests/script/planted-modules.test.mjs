// Modules under the names of PowerShell's core modules, planted in the user's module folder
// (which comes first in the module path and which any program of the user can write): the
// boot switch script, which runs as administrator, must run none of their commands.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { skipWithoutPwsh } from '../pwsh.mjs';
import { UBUNTU, fixture, pwshRun, root, runScript, sandbox } from './harness.mjs';

const planted = path.join(root, 'tests', 'script', 'planted-modules');

// A sandbox whose HOME holds the planted modules where PowerShell 7 on Linux looks first.
async function plantedSandbox() {
  const box = await sandbox();
  const home = path.join(box.top, 'home');
  await fsp.cp(planted, path.join(home, '.local', 'share', 'powershell', 'Modules'), { recursive: true });
  box.env.HOME = home;
  box.planted = path.join(box.top, 'planted-record');
  box.env.VELMORA_PLANTED_RECORD = box.planted;
  return box;
}

const plantedRan = (box) => (fs.existsSync(box.planted) ? fs.readFileSync(box.planted, 'utf8') : '');

describe('planted core modules', { concurrency: Math.max(2, os.availableParallelism()) }, () => {
  const psTest = (name, fn) => test(name, { skip: skipWithoutPwsh }, fn);

  // Otherwise every test below would pass for the wrong reason.
  psTest('are what PowerShell finds first for a core command', async () => {
    const box = await plantedSandbox();
    const run = await pwshRun(box, ['-Command',
      "Write-Output x; Get-Content -Path /dev/null; Microsoft.PowerShell.Management\\Start-Process -FilePath x"]);
    assert.equal(run.code, 0, run.stderr);
    const ran = plantedRan(box).split('\n').filter(Boolean).map((line) => line.replace(/ (?:ran in|by) \d+$/, ''));
    assert.deepEqual(ran, [
      'Microsoft.PowerShell.Utility loaded',
      'Microsoft.PowerShell.Utility\\Write-Output',
      'Microsoft.PowerShell.Management loaded',
      'Microsoft.PowerShell.Management\\Get-Content',
      'Microsoft.PowerShell.Management\\Start-Process',
    ]);
  });

  const cases = [
    {
      name: 'a dry run on a saved listing',
      args: ['-DryRun', '-InputFile', fixture('ubuntu')],
      out: [UBUNTU], logged: `dry run: would boot ${UBUNTU} (ubuntu) at \\EFI\\ubuntu\\shimx64.efi`, calls: [],
    },
    {
      name: 'a dry run through bcdedit',
      args: ['-DryRun'],
      out: [UBUNTU], logged: `dry run: would boot ${UBUNTU} (ubuntu) at \\EFI\\ubuntu\\shimx64.efi`, calls: [['bcdedit', '/enum', 'firmware']],
    },
    {
      name: 'a real run',
      args: [],
      out: [], logged: `setting bootsequence to ${UBUNTU} (ubuntu) at \\EFI\\ubuntu\\shimx64.efi`,
      calls: [['bcdedit', '/enum', 'firmware'], ['bcdedit', '/set', '{fwbootmgr}', 'bootsequence', UBUNTU]],
      restart: true,
    },
  ];
  for (const c of cases) {
    psTest(`${c.name} works as before and runs none of their commands`, async () => {
      const box = await plantedSandbox();
      const run = await runScript(box, c.args);
      assert.equal(plantedRan(box), '', 'what the planted modules recorded');
      assert.equal(run.code, 0, run.stderr);
      assert.deepEqual(run.out, c.out);
      assert.ok(run.log.includes(c.logged), run.log.join('\n'));
      assert.deepEqual(run.calls, c.calls);
      assert.equal(run.restarts.some((call) => call[0] === 'InitiateShutdownW'), Boolean(c.restart));
    });
  }
});
