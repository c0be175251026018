// A checkout that belongs to another user, as a CI workspace does inside a container: git
// refuses it ("dubious ownership") unless the scripts that run git on it trust it. The release
// tests' reproducibility check runs here in such a checkout, with a stand-in release that makes
// the same small zip every time and a stand-in for the check of a release's contents, so that
// only its git steps are under test.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
// Making a folder another user's takes root.
const skip = process.getuid?.() === 0 ? false : 'only root can give the checkout to another user';

// A zip of one folder with two exes whose PE headers have no time stamp, always the same bytes.
const STAND_IN_RELEASE = `#!/bin/sh
set -e
mkdir -p dist
python3 - <<'PY'
import struct, zipfile
exe = bytearray(0x100)
exe[0:2] = b"MZ"
struct.pack_into("<I", exe, 0x3C, 0x80)
exe[0x80:0x84] = b"PE\\0\\0"
with zipfile.ZipFile("dist/velmora-switch-1.0.0-x64.zip", "w") as z:
    for name, data in (("velmora-switch.exe", bytes(exe)), ("velmora.exe", bytes(exe)),
                       ("WebView2Loader.dll", b"MZ")):
        z.writestr(zipfile.ZipInfo("velmora-switch-1.0.0-x64/" + name, (2020, 1, 1, 0, 0, 0)), data)
PY
`;
const STAND_IN_CONTENTS = '#!/bin/sh\nexit 0\n';

const folders = [];
after(() => folders.forEach((dir) => fs.rmSync(dir, { recursive: true, force: true })));

function git(cwd, ...args) {
  const result = spawnSync('git', ['-c', 'user.name=t', '-c', 'user.email=t@example.invalid', ...args], { cwd, encoding: 'utf8' });
  assert.equal(result.status, 0, `git ${args.join(' ')}: ${result.stderr}`);
}

test('the reproducibility check runs in a checkout owned by another user', { skip }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'foreign-checkout-'));
  folders.push(dir);
  const checkout = path.join(dir, 'checkout');
  for (const file of ['tests/release/reproducible', 'scripts/trust-checkout']) {
    fs.mkdirSync(path.dirname(path.join(checkout, file)), { recursive: true });
    fs.copyFileSync(path.join(root, file), path.join(checkout, file));
  }
  fs.writeFileSync(path.join(checkout, 'scripts', 'release'), STAND_IN_RELEASE, { mode: 0o755 });
  fs.writeFileSync(path.join(checkout, 'tests', 'release', 'contents'), STAND_IN_CONTENTS, { mode: 0o755 });
  fs.chmodSync(path.join(checkout, 'tests/release/reproducible'), 0o755);
  git(checkout, 'init', '-q');
  git(checkout, 'add', '.');
  git(checkout, 'commit', '-q', '-m', 'fixture');
  // nobody's, as the runner's user owns the workspace that the container's root works in
  spawnSync('chown', ['-R', '65534:65534', checkout]);
  assert.equal(fs.statSync(path.join(checkout, '.git')).uid, 65534);

  const plain = spawnSync('git', ['-C', checkout, 'rev-parse', 'HEAD'], { encoding: 'utf8', env: { ...process.env, HOME: dir } });
  assert.match(plain.stderr, /dubious ownership/, 'git here does not refuse a checkout of another user');

  const result = spawnSync(path.join(checkout, 'tests/release/reproducible'), [], {
    encoding: 'utf8', env: { ...process.env, HOME: dir },
  });
  assert.equal(result.status, 0, result.stdout + result.stderr);
  assert.match(result.stdout, /^[1-9][0-9]* passed, 0 failed$/m);
});
