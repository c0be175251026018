// tests/wine-prefix, which the scripts that run Wine source: a UTF-8 locale where none is set,
// and a prefix that is made whole or made anew. Wine's own programs are stand-ins here that
// record their calls: wineboot makes system.reg as the real one does before it can fail.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const library = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../wine-prefix');
const SYSTEM_PATH = '/usr/local/bin:/usr/bin:/bin';

const folders = [];
after(() => folders.forEach((dir) => fs.rmSync(dir, { recursive: true, force: true })));

function bash(script, env) {
  return spawnSync('bash', ['-c', `. "${library}"\n${script}`], { encoding: 'utf8', env });
}

test('a UTF-8 locale where the environment sets none, and the one it sets otherwise', () => {
  const cases = [
    { what: 'nothing set (a bare container)', env: {}, charmap: 'UTF-8', lcAll: 'C.UTF-8' },
    { what: 'the POSIX locale', env: { LANG: 'C' }, charmap: 'UTF-8', lcAll: 'C.UTF-8' },
    { what: 'a UTF-8 locale already', env: { LANG: 'C.UTF-8' }, charmap: 'UTF-8', lcAll: '' },
  ];
  for (const { what, env, charmap, lcAll } of cases) {
    const result = bash('locale charmap; echo "LC_ALL=${LC_ALL-}"', { PATH: SYSTEM_PATH, ...env });
    assert.equal(result.stdout, `${charmap}\nLC_ALL=${lcAll}\n`, `${what}: ${result.stderr}`);
  }
});

function standIns(dir) {
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin);
  const calls = path.join(dir, 'calls');
  // WINEBOOT_FAILS: make the registry, then fail, as an interrupted first start leaves it.
  fs.writeFileSync(path.join(bin, 'wineboot'), `#!/bin/sh
echo "wineboot $*" >>"${calls}"
mkdir -p "$WINEPREFIX/drive_c" && : >"$WINEPREFIX/system.reg"
[ -z "$WINEBOOT_FAILS" ]
`, { mode: 0o755 });
  fs.writeFileSync(path.join(bin, 'wineserver'), `#!/bin/sh\necho "wineserver $*" >>"${calls}"\n`, { mode: 0o755 });
  return { bin, calls };
}

test('a prefix whose making failed half-way is removed and made anew; a whole one is kept', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'wine-prefix-'));
  folders.push(dir);
  const { bin, calls } = standIns(dir);
  const prefix = path.join(dir, 'prefix');
  const env = { PATH: `${bin}:${SYSTEM_PATH}`, WINEPREFIX: prefix, LANG: 'C.UTF-8' };
  const make = (extra = {}, then = '') => bash(`make_wine_prefix "${dir}/log" ${then}`, { ...env, ...extra });
  const wineboots = () => fs.readFileSync(calls, 'utf8').split('\n').filter((line) => line.startsWith('wineboot')).length;

  assert.notEqual(make({ WINEBOOT_FAILS: 1 }).status, 0, 'a failed wineboot is a failure');
  assert.ok(fs.existsSync(path.join(prefix, 'system.reg')), 'the stand-in left a registry behind');
  assert.ok(!fs.existsSync(path.join(prefix, '.made')), 'a half-made prefix is not marked whole');
  fs.writeFileSync(path.join(prefix, 'left-over'), '');

  const second = make();
  assert.equal(second.status, 0, second.stderr);
  assert.ok(!fs.existsSync(path.join(prefix, 'left-over')), 'the half-made prefix was not removed');
  assert.ok(fs.existsSync(path.join(prefix, '.made')));
  assert.equal(wineboots(), 2);

  assert.equal(make().status, 0);
  assert.equal(wineboots(), 2, 'a whole prefix is made again');

  // A command to finish the prefix with that fails leaves it unmarked too.
  fs.rmSync(prefix, { recursive: true });
  assert.notEqual(make({}, 'false').status, 0);
  assert.ok(!fs.existsSync(path.join(prefix, '.made')));
});
