// A job that builds on a fresh Debian container has only what its steps install: the image's
// required packages and apt, its own apt-get lines and the groups of its `scripts/setup` calls, with
// their dependencies. Each configure step of such a job is run here as written, with a PATH
// that holds nothing but the programs of those packages (and of the actions that bring one),
// so a program that configuring needs and no step installs stops it, as on the runner.
// Both sides come from the files: the workflow's steps and scripts/setup's groups.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import YAML from 'yaml';

import { onPath } from '../pwsh.mjs';
import { setupGroups } from './setup-groups.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const folder = path.join(root, '.github', 'workflows');

// What an action puts on PATH, for the actions whose program a build uses.
const ACTION_PROGRAMS = { 'actions/setup-dotnet': ['dotnet'] };

// Shell lines of a run step, with backslash continuations joined.
const lines = (script) => script.replace(/\\\n\s*/g, ' ').split('\n').map((line) => line.trim()).filter(Boolean);

// For each job in a Debian container: its configure commands, each with what the steps before
// it installed.
function configureSteps(workflow) {
  const found = [];
  for (const [id, job] of Object.entries(workflow.jobs ?? {})) {
    const image = typeof job.container === 'string' ? job.container : job.container?.image;
    if (!/^debian(:|$)/.test(image ?? '')) continue;
    const groups = [], packages = [], programs = [];
    for (const step of job.steps ?? []) {
      if (step.uses) programs.push(...(ACTION_PROGRAMS[step.uses.split('@')[0]] ?? []));
      for (const line of lines(step.run ?? '')) {
        const setup = line.match(/^scripts\/setup((?: [\w-]+)*)$/);
        if (setup) groups.push(...setup[1].split(' ').filter(Boolean));
        const apt = line.match(/apt-get install (.*)$/);
        if (apt) packages.push(...apt[1].split(/\s+/).filter((word) => /^[a-z0-9][a-z0-9.+-]+$/.test(word)));
        if (/^cmake -S /.test(line)) found.push({ job: id, command: line, groups: [...groups], packages: [...packages], programs: [...programs] });
      }
    }
  }
  return found;
}

function run(command, args, options = {}) {
  return spawnSync(command, args, { encoding: 'utf8', maxBuffer: 64 << 20, ...options });
}

const dpkgInstalled = new Map(
  run('dpkg-query', ['-W', '-f=${Package}\t${Status}\t${Essential}\t${Priority}\n']).stdout.split('\n').filter(Boolean)
    .map((line) => line.split('\t'))
    .filter(([, status]) => status === 'install ok installed')
    .map(([name, , essential, priority]) => [name, { base: essential === 'yes' || priority === 'required' }]));

// The packages and their dependencies (without recommends), as apt-get would install them.
function closure(names) {
  const out = run('apt-cache', ['depends', '--recurse', '--no-recommends', '--no-suggests', '--no-conflicts',
    '--no-breaks', '--no-replaces', '--no-enhances', ...names]).stdout;
  return new Set([...names, ...out.split('\n').filter((line) => /^[a-z0-9]/.test(line)).map((line) => line.split(':')[0])]);
}

// A folder of links to every program that the packages install.
function sandboxPath(packages, programs, dir) {
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin, { recursive: true });
  const installed = [...packages].filter((name) => dpkgInstalled.has(name));
  const files = run('dpkg', ['-L', ...installed]).stdout.split('\n');
  for (const file of files) {
    if (!/^\/(usr\/)?s?bin\/[^/]+$/.test(file)) continue;
    const link = path.join(bin, path.basename(file));
    try {
      if (fs.statSync(file).isFile() && !fs.existsSync(link)) fs.symlinkSync(file, link);
    } catch {
      // A listed file that a later package replaced or that was never unpacked.
    }
  }
  // Names that update-alternatives gives (awk for mawk, c++ for g++): a link through
  // /etc/alternatives to a program of these packages.
  for (const dir of ['/usr/bin', '/usr/sbin']) {
    for (const name of fs.readdirSync(dir)) {
      const file = path.join(dir, name);
      const link = path.join(bin, name);
      try {
        if (!fs.readlinkSync(file).startsWith('/etc/alternatives/') || fs.existsSync(link)) continue;
        if (fs.existsSync(path.join(bin, path.basename(fs.realpathSync(file))))) fs.symlinkSync(file, link);
      } catch {
        // Not a link, or one that leads nowhere.
      }
    }
  }
  for (const program of programs) {
    const where = onPath(program);
    if (where && !fs.existsSync(path.join(bin, program))) fs.symlinkSync(where, path.join(bin, program));
  }
  return bin;
}

const folders = [];
after(() => {
  for (const dir of folders) {
    // Wine, run by the configure's checks, may have left a server for the prefix it made.
    const prefix = path.join(dir, 'build', 'wine-prefix');
    if (fs.existsSync(prefix)) run('wineserver', ['-k'], { env: { ...process.env, WINEPREFIX: prefix } });
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// Runs the configure command as written, in a new build folder, with the sandbox's PATH.
function configure({ command, groups, packages, programs }) {
  const table = setupGroups();
  for (const group of groups) assert.ok(table[group], `scripts/setup has no group ${group}`);
  const wanted = new Set([...packages, ...groups.flatMap((group) => table[group])]);
  // A Debian image: the essential and required packages, and apt, which its steps install with.
  const base = [...dpkgInstalled].filter(([, { base }]) => base).map(([name]) => name).concat('apt');
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'setup-coverage-'));
  folders.push(dir);
  const bin = sandboxPath(closure([...base, ...wanted]), programs, dir);
  const words = command.split(/\s+/);
  const at = words.indexOf('-B');
  assert.ok(at > 0, `no -B in ${command}`);
  words[at + 1] = path.join(dir, 'build');
  // CMake would also look in /usr/bin itself: only PATH counts here, as on the runner.
  words.push('-DCMAKE_FIND_USE_CMAKE_SYSTEM_PATH=OFF');
  const result = run(path.join(bin, words[0]), words.slice(1), { cwd: root, env: { ...process.env, PATH: bin } });
  return { ...result, log: `${result.error ?? ''}${result.stdout}${result.stderr}` };
}

const steps = fs.readdirSync(folder).filter((name) => /\.ya?ml$/.test(name))
  .flatMap((file) => configureSteps(YAML.parse(fs.readFileSync(path.join(folder, file), 'utf8')))
    .map((step) => ({ file, ...step })));

test('a Debian job of the workflows configures a build', () => {
  assert.ok(steps.length > 0, 'no `cmake -S` step in a job with a debian container');
});

// Where this machine lacks a package of the job's groups, nothing can be told from it. The job's
// own apt-get packages (the checkout's and the .NET SDK's) count where they are here, as
// scripts/setup does not bring them.
function whyNot(step) {
  const table = setupGroups();
  const missing = [...new Set(step.groups.flatMap((group) => table[group] ?? []))]
    .filter((name) => !dpkgInstalled.has(name));
  const programs = step.programs.filter((program) => !onPath(program));
  if (missing.length) return `missing prerequisite: ${missing.join(' ')} (run scripts/setup ${step.groups.join(' ')})`;
  if (programs.length) return `missing prerequisite: ${programs.join(' ')}, which the job's actions bring (see the README)`;
  return false;
}

for (const step of steps) {
  test(`${step.file} ${step.job}: what its steps install configures \`${step.command}\``, { skip: whyNot(step) }, () => {
    const result = configure(step);
    assert.equal(result.status, 0, `configure failed with only ${step.groups.join(' ')}:\n${result.log.slice(-3000)}`);
  });
}

// Without a group that configuring needs, the same run must stop: the sandbox does hide what
// no step installs.
test('the configure stops when a group it needs is left out', { skip: steps[0] && whyNot(steps[0]) }, () => {
  const step = steps[0];
  const cases = [
    { leave: 'release', says: /Could not find tool_wixl using the following names: wixl/ },
    { leave: 'windows', says: /x86_64-w64-mingw32-gcc-posix|CMAKE_C_COMPILER/ },
  ];
  for (const { leave, says } of cases) {
    assert.ok(step.groups.includes(leave), `${step.job} no longer sets up ${leave}`);
    const result = configure({ ...step, groups: step.groups.filter((group) => group !== leave) });
    assert.notEqual(result.status, 0, `without ${leave} the configure passed`);
    assert.match(result.log.replace(/\s+/g, ' '), says, `without ${leave}`);
  }
});
