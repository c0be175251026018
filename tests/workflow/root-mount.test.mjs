// tests/with-root-mount in a chroot of a plain folder, as mmdebstrap or debootstrap leave one:
// /proc and /dev mounted first, as one enters such a root, then bind mounts of the system's own
// folders so that everything runs, but / itself is not a mount. All of it is made in a private
// mount namespace of the test's own, which takes its mounts with it when it ends.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { onPath, pwsh } from '../pwsh.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

function whyNot() {
  if (process.getuid?.() !== 0) return 'needs root, for mount namespaces and chroot';
  const lacking = ['unshare', 'mount', 'chroot', 'awk'].filter((name) => !onPath(name));
  if (lacking.length) return `missing prerequisite: ${lacking.join(' ')}`;
  const probe = spawnSync('unshare', ['--mount', 'true']);
  if (probe.status !== 0) return 'no private mount namespace here (inside a chroot already?)';
  return false;
}
const skip = whyNot();

// The system's folders that the commands need, each once: a folder inside one already bound
// comes with it (a mount point made for it would land in the system's own folder).
function folders() {
  const wanted = ['/usr', '/etc', os.homedir(), root];
  for (const program of [pwsh, onPath('dotnet')]) if (program) wanted.push(path.dirname(fs.realpathSync(program)));
  const unique = [...new Set(wanted.map((dir) => fs.realpathSync(dir)))].sort((a, b) => a.length - b.length);
  return unique.filter((dir, at) => !unique.slice(0, at).some((outer) => dir.startsWith(`${outer}/`)));
}

const made = [];
after(() => {
  for (const top of made) {
    // Only ever removed once no mount is left under it, or the removal would reach the
    // system's own files through one.
    const mounted = fs.readFileSync('/proc/self/mountinfo', 'utf8').split('\n')
      .some((line) => (line.split(' ')[4] ?? '').startsWith(top));
    if (!mounted) fs.rmSync(top, { recursive: true, force: true });
  }
});

function plainRoot() {
  const top = fs.mkdtempSync(path.join(os.tmpdir(), 'plain-root-'));
  made.push(top);
  for (const name of ['bin', 'sbin', 'lib', 'lib32', 'lib64', 'libx32']) {
    const system = path.join('/', name);
    const stat = fs.lstatSync(system, { throwIfNoEntry: false });
    if (stat?.isSymbolicLink()) fs.symlinkSync(fs.readlinkSync(system), path.join(top, name));
  }
  fs.mkdirSync(path.join(top, 'tmp'), { mode: 0o1777 });
  fs.chmodSync(path.join(top, 'tmp'), 0o1777);
  return top;
}

// Runs the command in a chroot of a new plain root; with shared, the mounts around it are
// shared, as on a systemd host entered without a namespace of its own. Also says which mounts
// the namespace around the chroot has under the root when the command has ended.
function inPlainRoot(command, { shared = false } = {}) {
  const top = plainRoot();
  const binds = folders().concat(['/bin', '/sbin', '/lib', '/lib64'].filter((dir) => {
    const stat = fs.lstatSync(dir, { throwIfNoEntry: false });
    return stat?.isDirectory() && !stat.isSymbolicLink();
  }));
  const script = `set -e
top=$1; shared=$2; shift 2
[ "$shared" = yes ] && mount --make-rshared /
mkdir -p "$top/proc" "$top/dev"
mount -t proc proc "$top/proc"
mount --rbind /dev "$top/dev"
while [ "$1" != -- ]; do mkdir -p "$top$1"; mount --rbind "$1" "$top$1"; shift; done
shift
status=0
chroot "$top" "$@" || status=$?
echo "-- left under the root:" >&2
awk -v top="$top" '$5 == top' /proc/self/mountinfo >&2
exit $status`;
  const run = spawnSync('unshare', ['--mount', 'sh', '-c', script, 'sh', top, shared ? 'yes' : 'no', ...binds, '--',
    'sh', '-c', `cd "$1" && shift && exec "$@"`, 'sh', root, ...command], { encoding: 'utf8', timeout: 60_000 });
  const [stderr, left = ''] = run.stderr.split('-- left under the root:\n');
  return { status: run.status, stdout: run.stdout, stderr, left };
}

const rootLine = ['awk', '$5 == "/"', '/proc/self/mountinfo'];

test('a plain root has no mount at /, and the wrapper binds one', { skip }, () => {
  const plain = inPlainRoot(rootLine);
  assert.equal(plain.status, 0, plain.stderr);
  assert.equal(plain.stdout, '', 'the plain root is not a mount here: nothing would be shown');
  const bound = inPlainRoot(['tests/with-root-mount', ...rootLine]);
  assert.equal(bound.status, 0, bound.stderr);
  assert.match(bound.stdout, / \/ rw/, 'the command sees / as a mount point');
  assert.equal(bound.stderr, '');
});

test('PowerShell 7 finds its own modules in a plain root through the wrapper', { skip: skip || (!pwsh && 'missing prerequisite: PowerShell 7 (pwsh)') }, () => {
  const run = inPlainRoot(['tests/with-root-mount', pwsh, '-NoLogo', '-NoProfile', '-NonInteractive', '-Command',
    '@(Get-Module -ListAvailable Microsoft.PowerShell.Utility).Count']);
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout.trim(), '1', `Microsoft.PowerShell.Utility listed once\n${run.stderr}`);
});

test('under shared mounts the wrapper takes its bind back and says why', { skip }, () => {
  const run = inPlainRoot(['tests/with-root-mount', ...rootLine], { shared: true });
  assert.equal(run.status, 0, run.stderr);
  assert.equal(run.stdout, '', 'no mount at / is left to the command');
  assert.match(run.stderr, /binding it here would reach the mounts outside/);
  assert.equal(run.left, '', 'no mount reached the namespace around the chroot');
});
