// scripts/test's last line (tests/totals) on suite logs in the layout ctest and node's test
// runner print them: the totals, the suites whose tests were skipped for a missing
// prerequisite, and an exit status that does not let such a run of everything pass.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const totals = path.resolve(here, '../totals');
const fixtures = path.join(here, 'fixtures', 'totals');

const folders = [];
after(() => folders.forEach((dir) => fs.rmSync(dir, { recursive: true, force: true })));

// suites: name -> { log: fixture, ctest: fixture (optional), status }
function runTotals(suites, chosen = false) {
  const logs = fs.mkdtempSync(path.join(os.tmpdir(), 'totals-'));
  folders.push(logs);
  for (const [name, { log, ctest, status = 0 }] of Object.entries(suites)) {
    fs.copyFileSync(path.join(fixtures, log), path.join(logs, `${name}.log`));
    if (ctest) fs.copyFileSync(path.join(fixtures, ctest), path.join(logs, `${name}.ctest.log`));
    fs.writeFileSync(path.join(logs, `${name}.status`), `${status}\n`);
  }
  const args = [...(chosen ? ['--chosen'] : []), logs, ...Object.keys(suites)];
  const result = spawnSync(totals, args, { encoding: 'utf8' });
  const lines = result.stdout.trimEnd().split('\n');
  return { status: result.status, last: lines.at(-1), output: result.stdout };
}

const PWSH = 'missing prerequisite: PowerShell 7 (pwsh), not on PATH or in ~/.dotnet/tools';

const cases = [
  {
    what: 'skips for other reasons (root, here) leave the plain totals line',
    suites: { native: { log: 'native.log' }, workflow: { log: 'workflow.log' } },
    last: 'tests: 4 passed, 0 failed, 2 skipped',
    status: 0,
  },
  {
    what: 'PowerShell missing: the GoogleTest skip in ctest\'s log and the node skips count by suite',
    suites: { native: { log: 'native.log', ctest: 'native.ctest.log' }, script: { log: 'script.log' }, workflow: { log: 'workflow.log' } },
    last: 'tests: 5 passed, 0 failed, 4 skipped; skipped for a missing prerequisite: native 1, script 2 (see the README)',
    status: 1,
    says: [`script: ${PWSH}`, 'native: missing prerequisite: PowerShell 7 (pwsh) is not installed'],
  },
  {
    what: 'the same run of suites the user chose passes',
    chosen: true,
    suites: { native: { log: 'native.log', ctest: 'native.ctest.log' }, script: { log: 'script.log' } },
    last: 'tests: 3 passed, 0 failed, 4 skipped; skipped for a missing prerequisite: native 1, script 2 (see the README)',
    status: 0,
  },
  {
    what: 'a whole suite skipped for want of the .NET SDK',
    suites: { windows: { log: 'windows.log' }, workflow: { log: 'workflow.log' } },
    last: 'tests: 2 passed, 0 failed, 0 skipped; skipped for a missing prerequisite: windows (whole suite) (see the README)',
    status: 1,
    says: ['windows: suite skipped: missing prerequisite: the .NET SDK (dotnet)'],
  },
  {
    what: 'a failed suite still fails a run of chosen suites',
    chosen: true,
    suites: { script: { log: 'script.log' }, workflow: { log: 'workflow.log', status: 1 } },
    last: 'tests: 3 passed, 1 failed, 2 skipped; skipped for a missing prerequisite: script 2 (see the README)',
    status: 1,
    says: ['failed suites: workflow'],
  },
];

for (const { what, suites, chosen, last, status, says = [] } of cases) {
  test(what, () => {
    const result = runTotals(suites, chosen);
    assert.equal(result.last, last, result.output);
    assert.equal(result.status, status, result.output);
    for (const text of says) assert.ok(result.output.includes(text), `${text}\n${result.output}`);
  });
}

test('a reason is named once however many tests it skipped', () => {
  const result = runTotals({ script: { log: 'script.log' } }, true);
  const named = result.output.split('\n').filter((line) => line === `script: ${PWSH}`);
  assert.equal(named.length, 1, result.output);
});
