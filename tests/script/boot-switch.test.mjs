// Runs native/boot-switch.ps1 under PowerShell 7 against saved `bcdedit /enum firmware` listings
// and against recording stand-ins for bcdedit and shutdown. Each run works on its own copy of the
// script in its own temporary folder, because the script writes its log beside itself.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { onPath, pwsh, skipWithoutPwsh } from '../pwsh.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const scriptSource = path.join(root, 'native', 'boot-switch.ps1');
const fixture = (name) => path.join(root, 'tests', 'fixtures', `bcdedit-${name}.txt`);

const skip = skipWithoutPwsh;
// The .NET tool's pwsh is a shim that starts `dotnet` from PATH; the child gets a folder with that one link.
const dotnet = onPath('dotnet') && fs.realpathSync(onPath('dotnet'));
const cat = onPath('cat') ?? '/bin/cat';

const STAMP = /^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})  (?=\S)/;
const SHUTDOWN_SAYS = 'shutdown stand-in: restart scheduled';

const UBUNTU = '{3f1c2a7e-8b4d-11ee-9c21-00155d7a4b10}';
const PXE = '{0a6e4d1c-52f3-4b8a-9e07-6c2d91f3a5b4}';
const LINUX_BOOT_MANAGER = '{7d2b9e40-1c6a-4f35-8d19-b3e5a07c2f61}';
const FIRST_LINUX = '{c94f07a2-3e8d-4b61-a52c-1f7e60d8b39a}';
const VELMORA = '{f05b3d98-1e6c-4a27-8d4f-c2a9e7b16053}';

const sh = (text) => `'${String(text).replaceAll("'", `'\\''`)}'`;

// A folder holding a copy of the script, stand-ins for bcdedit and shutdown that append their
// arguments (tab-separated, one call per line) to one shared file, and the child's environment.
const folders = [];
after(() => Promise.all(folders.map((dir) => fsp.rm(dir, { recursive: true, force: true }))));

async function sandbox({ listing = fixture('ubuntu'), enumExit = 0, setExit = 0, shutdownExit = 0 } = {}) {
  const dir = await fsp.mkdtemp(path.join(os.tmpdir(), 'boot-switch-'));
  folders.push(dir);
  const bin = path.join(dir, 'bin');
  const calls = path.join(dir, 'calls');
  await fsp.mkdir(bin);
  await fsp.copyFile(scriptSource, path.join(dir, 'boot-switch.ps1'));
  const record = (name) => `{ printf '%s' ${name}; printf '\\t%s' "$@"; printf '\\n'; } >> ${sh(calls)}`;
  await fsp.writeFile(path.join(bin, 'bcdedit'), [
    '#!/bin/sh',
    record('bcdedit'),
    'case "$1" in',
    `  /enum) ${sh(cat)} ${sh(listing)}; exit ${enumExit} ;;`,
    `  /set) echo 'bcdedit stand-in: /set answered'; exit ${setExit} ;;`,
    'esac',
    'exit 87',
    '',
  ].join('\n'), { mode: 0o755 });
  await fsp.writeFile(path.join(bin, 'shutdown'), [
    '#!/bin/sh',
    record('shutdown'),
    `echo ${sh(SHUTDOWN_SAYS)}`,
    `exit ${shutdownExit}`,
    '',
  ].join('\n'), { mode: 0o755 });

  const searchPath = [bin];
  if (dotnet) {
    const runtime = path.join(dir, 'runtime');
    await fsp.mkdir(runtime);
    await fsp.symlink(dotnet, path.join(runtime, 'dotnet'));
    searchPath.push(runtime);
  }
  const env = {
    PATH: searchPath.join(path.delimiter),
    HOME: os.homedir(),
    DOTNET_CLI_TELEMETRY_OPTOUT: '1',
    POWERSHELL_TELEMETRY_OPTOUT: '1',
    POWERSHELL_UPDATECHECK: 'Off',
  };
  for (const name of ['DOTNET_ROOT', 'TMPDIR', 'LANG']) {
    if (process.env[name]) env[name] = process.env[name];
  }
  return { dir, bin, calls, env, script: path.join(dir, 'boot-switch.ps1'), log: path.join(dir, 'boot-switch.log') };
}

function pwshRun(box, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(pwsh, ['-NoProfile', ...args], { cwd: box.dir, env: box.env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (chunk) => { stdout += chunk; });
    child.stderr.setEncoding('utf8').on('data', (chunk) => { stderr += chunk; });
    // Only a guard against a hung child; nothing is asserted about time.
    const guard = setTimeout(() => child.kill('SIGKILL'), 120_000);
    child.on('error', reject);
    child.on('close', (code, signal) => {
      clearTimeout(guard);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

// Runs the script as the program does (-ExecutionPolicy Bypass -File) and gathers all it left behind.
async function runScript(box, args = [], { withLog = true } = {}) {
  const result = await pwshRun(box, ['-ExecutionPolicy', 'Bypass', '-File', box.script, ...args]);
  assert.equal(result.stderr, '', 'the script writes nothing to standard error');
  return {
    code: result.code,
    out: result.stdout.split(/\r?\n/).filter((line) => line !== ''),
    log: withLog ? await readLog(box) : null,
    calls: await readCalls(box),
  };
}

// The log's messages, after checking that every line starts with its time stamp and two spaces.
async function readLog(box) {
  let text;
  try {
    text = await fsp.readFile(box.log, 'utf8');
  } catch (error) {
    if (error.code === 'ENOENT') return [];
    throw error;
  }
  assert.ok(text.endsWith('\n'), 'the log ends with a line break');
  return text.slice(0, -1).split('\n').map((line) => {
    const stamp = STAMP.exec(line);
    assert.ok(stamp, `log line starts with "yyyy-MM-dd HH:mm:ss" and two spaces: ${JSON.stringify(line)}`);
    assert.ok(!Number.isNaN(Date.parse(stamp[1].replace(' ', 'T'))), `a real date and time: ${stamp[1]}`);
    return line.slice(21);
  });
}

async function readCalls(box) {
  try {
    const text = await fsp.readFile(box.calls, 'utf8');
    return text.split('\n').filter((line) => line !== '').map((line) => line.split('\t'));
  } catch (error) {
    if (error.code === 'ENOENT') return [];
    throw error;
  }
}

// Real runs reach whatever `bcdedit` and `shutdown` resolve to, and this machine has a real
// /sbin/shutdown: before any of them, prove that only the stand-ins can be found.
let isolation;
function isolated() {
  isolation ??= (async () => {
    const box = await sandbox();
    const found = await pwshRun(box, ['-Command',
      "Get-Command bcdedit, shutdown -CommandType Application -All -ErrorAction SilentlyContinue | ForEach-Object { $_.Source }"]);
    assert.equal(found.code, 0, found.stderr);
    assert.deepEqual(found.stdout.split(/\r?\n/).filter(Boolean),
      [path.join(box.bin, 'bcdedit'), path.join(box.bin, 'shutdown')],
      'bcdedit and shutdown resolve to the stand-ins only');
  })();
  return isolation;
}

const enumCall = ['bcdedit', '/enum', 'firmware'];
const setCall = (id) => ['bcdedit', '/set', '{fwbootmgr}', 'bootsequence', id];
const shutdownCall = ['shutdown', '/r', '/t', '8', '/c', 'Restarting into Velmora'];

test('the script text is plain ASCII with LF line ends, an empty first line, then param and a three-line header', () => {
  const bytes = fs.readFileSync(scriptSource);
  const high = bytes.findIndex((byte) => byte > 0x7f);
  assert.equal(high, -1, `non-ASCII byte at offset ${high}`);
  assert.equal(bytes.indexOf(0x0d), -1, 'no carriage return');
  const lines = bytes.toString('ascii').split('\n');
  assert.equal(lines[0], '', 'first line is empty');
  assert.equal(lines[1], 'param([switch]$DryRun, [string]$InputFile)');
  assert.deepEqual(lines.slice(2, 6).map((line) => line.startsWith('#')), [true, true, true, false],
    'exactly three comment lines follow the param line');
  assert.equal(lines.at(-1), '', 'the last line ends with LF');
  // Windows PowerShell 5.1 runs it on the PC; these operators exist only in PowerShell 7.
  for (const operator of ['&&', '||', '??']) {
    assert.ok(!bytes.toString('ascii').includes(operator), `no PowerShell 7 operator ${operator}`);
  }
});

describe('boot-switch.ps1 under pwsh', { concurrency: Math.max(2, os.availableParallelism()) }, () => {
  // Skipped one by one, so that every test that could not run counts as skipped.
  const psTest = (name, fn) => test(name, { skip }, fn);

  const cases = [
    {
      name: 'three blocks, one GUID entry: dry run writes its identifier with braces',
      listing: 'ubuntu', code: 0, out: [UBUNTU],
      entries: [`${UBUNTU} :: ubuntu`], outcome: `dry run: would boot ${UBUNTU} (ubuntu)`,
    },
    {
      name: 'two Linux entries: the first in listing order wins, whichever word matched',
      listing: 'two-linux', code: 0, out: [FIRST_LINUX],
      entries: [
        `${PXE} :: UEFI: PXE IPv4 Intel(R) Ethernet Connection I219-V`,
        `${FIRST_LINUX} :: ubuntu`,
        `${LINUX_BOOT_MANAGER} :: Linux Boot Manager`,
      ],
      outcome: `dry run: would boot ${FIRST_LINUX} (ubuntu)`,
    },
    {
      name: 'a "velmora" entry, in any case, wins over every match before it; the first of two',
      listing: 'velmora-after-others', code: 0, out: [VELMORA],
      entries: [
        `${UBUNTU} :: ubuntu`,
        '{8a4f1e62-c3d7-4b05-9e2a-71d6b0f5c839} :: UEFI: Search & Rescue USB',
        '{2c7e9b14-5f0a-4d83-b6c1-e94a03d8f726} :: Monarch Firmware Tool',
        `${VELMORA} :: VELMORA`,
        '{61d8c2a5-b74e-4f19-a03d-5e8b9f2c7d14} :: Velmora (fallback)',
      ],
      outcome: `dry run: would boot ${VELMORA} (VELMORA)`,
    },
    {
      name: '"arch" inside a longer word is chosen',
      listing: 'arch-inside-word', code: 0, out: ['{e21d6c83-0f9b-47a2-8c5e-3a71b9d06f4c}'],
      entries: [
        '{5b8e2f19-7a4c-4d03-b6e1-92c0d4a8f735} :: UEFI: SanDisk USB 3.2Gen1',
        '{e21d6c83-0f9b-47a2-8c5e-3a71b9d06f4c} :: Monarchy Loader',
      ],
      outcome: 'dry run: would boot {e21d6c83-0f9b-47a2-8c5e-3a71b9d06f4c} (Monarchy Loader)',
    },
    {
      name: '"linux" inside a longer word is chosen',
      listing: 'linux-inside-word', code: 0, out: ['{9f3a61d0-4c2e-4b87-a1d5-e6082c7b94f2}'],
      entries: [
        '{5b8e2f19-7a4c-4d03-b6e1-92c0d4a8f735} :: UEFI: SanDisk USB 3.2Gen1',
        '{9f3a61d0-4c2e-4b87-a1d5-e6082c7b94f2} :: Kalilinuxefi',
      ],
      outcome: 'dry run: would boot {9f3a61d0-4c2e-4b87-a1d5-e6082c7b94f2} (Kalilinuxefi)',
    },
    {
      name: 'a block whose line reads "Identifier" adds no entry',
      listing: 'capital-identifier', code: 0, out: ['{b40d8a2e-93f5-4c1e-a6b7-05f2d9e8c314}'],
      entries: ['{b40d8a2e-93f5-4c1e-a6b7-05f2d9e8c314} :: Velmora'],
      outcome: 'dry run: would boot {b40d8a2e-93f5-4c1e-a6b7-05f2d9e8c314} (Velmora)',
    },
    {
      name: 'an entry without a description is recorded empty and never chosen',
      listing: 'no-description', code: 0, out: ['{d17a5c03-2b9e-4f68-8e4d-c06f31a92b75}'],
      entries: ['{6e0b4f27-d83a-4c91-b5f6-2a9d07e1c348} :: ', '{d17a5c03-2b9e-4f68-8e4d-c06f31a92b75} :: Velmora'],
      outcome: 'dry run: would boot {d17a5c03-2b9e-4f68-8e4d-c06f31a92b75} (Velmora)',
    },
    {
      name: 'a listing in another language has no entry: NOENTRY, 2',
      listing: 'german', code: 2, out: ['NOENTRY'], entries: [], outcome: 'no Linux firmware entry found',
    },
    {
      name: 'an empty listing: NOENTRY, 2',
      listing: 'empty', code: 2, out: ['NOENTRY'], entries: [], outcome: 'no Linux firmware entry found',
    },
    {
      name: 'a text with no blank line and no identifier: NOENTRY, 2',
      listing: 'access-denied', code: 2, out: ['NOENTRY'], entries: [], outcome: 'no Linux firmware entry found',
    },
  ];

  for (const c of cases) {
    psTest(`fixture ${c.listing}: ${c.name}`, async () => {
      const box = await sandbox();
      const run = await runScript(box, ['-DryRun', '-InputFile', fixture(c.listing)]);
      assert.equal(run.code, c.code);
      assert.deepEqual(run.out, c.out);
      assert.deepEqual(run.log, [
        `parsing fixture ${fixture(c.listing)}`,
        ...c.entries.map((entry) => `entry ${entry}`),
        c.outcome,
      ]);
      assert.deepEqual(run.calls, [], 'a saved listing is read instead of running bcdedit');
    });
  }

  psTest('CR LF and LF listings give the same entries and choice', async () => {
    const lfBox = await sandbox();
    const crlfBox = await sandbox();
    const crlf = path.join(crlfBox.dir, 'listing-crlf.txt');
    const lf = await fsp.readFile(fixture('two-linux'), 'utf8');
    await fsp.writeFile(crlf, lf.replaceAll('\n', '\r\n'));
    const [lfRun, crlfRun] = await Promise.all([
      runScript(lfBox, ['-DryRun', '-InputFile', fixture('two-linux')]),
      runScript(crlfBox, ['-DryRun', '-InputFile', crlf]),
    ]);
    assert.equal(lfRun.log.filter((m) => m.startsWith('entry ')).length, 3);
    assert.deepEqual(crlfRun.log.slice(1), lfRun.log.slice(1));
    assert.deepEqual([crlfRun.code, crlfRun.out], [lfRun.code, lfRun.out]);
  });

  psTest('a missing input file: ERROR, 1, an "ERROR: " log line, no bcdedit and no restart', async () => {
    const box = await sandbox();
    const run = await runScript(box, ['-InputFile', path.join(box.dir, 'no-such-listing.txt')]);
    assert.equal(run.code, 1);
    assert.deepEqual(run.out, ['ERROR']);
    assert.equal(run.log.length, 1);
    assert.match(run.log[0], /^ERROR: \S/);
    assert.ok(run.log[0].includes('no-such-listing.txt'), run.log[0]);
    assert.deepEqual(run.calls, []);
  });

  psTest('the log is appended to, never truncated', async () => {
    const box = await sandbox();
    await fsp.writeFile(box.log, '2024-03-09 21:15:02  earlier run\n');
    const run = await runScript(box, ['-DryRun', '-InputFile', fixture('ubuntu')]);
    assert.equal(run.code, 0);
    assert.deepEqual(run.log, [
      'earlier run',
      `parsing fixture ${fixture('ubuntu')}`,
      `entry ${UBUNTU} :: ubuntu`,
      `dry run: would boot ${UBUNTU} (ubuntu)`,
    ]);
  });

  psTest('a log that cannot be written changes nothing in the outcome', async () => {
    const box = await sandbox();
    await fsp.mkdir(box.log); // a folder in the log's place makes every append fail
    const run = await runScript(box, ['-DryRun', '-InputFile', fixture('ubuntu')], { withLog: false });
    assert.equal(run.code, 0);
    assert.deepEqual(run.out, [UBUNTU]);
  });

  psTest('only the stand-ins for bcdedit and shutdown can be reached', () => isolated());

  psTest('real run: override on {fwbootmgr}, then a restart in 8 seconds, exit 0', async () => {
    await isolated();
    const box = await sandbox({ listing: fixture('ubuntu') });
    const run = await runScript(box);
    assert.deepEqual(run.calls, [enumCall, setCall(UBUNTU), shutdownCall]);
    assert.equal(run.code, 0);
    assert.deepEqual(run.out, [SHUTDOWN_SAYS], "only shutdown's own output; bcdedit /set is silenced");
    assert.deepEqual(run.log, [
      'bcdedit exit=0',
      `entry ${UBUNTU} :: ubuntu`,
      `setting bootsequence to ${UBUNTU} (ubuntu)`,
      'rebooting in 8 seconds',
    ]);
  });

  psTest('real run whose bcdedit /set fails: ERROR, 1, and no restart', async () => {
    await isolated();
    const box = await sandbox({ listing: fixture('ubuntu'), setExit: 5 });
    const run = await runScript(box);
    assert.deepEqual(run.calls, [enumCall, setCall(UBUNTU)], 'shutdown is never called');
    assert.equal(run.code, 1);
    assert.deepEqual(run.out, ['ERROR']);
    assert.deepEqual(run.log, [
      'bcdedit exit=0',
      `entry ${UBUNTU} :: ubuntu`,
      `setting bootsequence to ${UBUNTU} (ubuntu)`,
      'ERROR: bcdedit /set exit=5',
    ]);
  });

  psTest('real run whose shutdown fails: ERROR, 1, never reported as a restart', async () => {
    await isolated();
    const box = await sandbox({ listing: fixture('ubuntu'), shutdownExit: 5 });
    const run = await runScript(box);
    assert.deepEqual(run.calls, [enumCall, setCall(UBUNTU), shutdownCall]);
    assert.equal(run.code, 1);
    assert.deepEqual(run.out, [SHUTDOWN_SAYS, 'ERROR']);
    assert.equal(run.log.at(-1), 'ERROR: shutdown exit=5');
  });

  // A listing that failed is never read for entries, even when it holds one that would match.
  for (const listing of ['access-denied', 'ubuntu']) {
    psTest(`real run whose bcdedit listing fails (${listing}): ERROR, 1, nothing set, no restart`, async () => {
      await isolated();
      const box = await sandbox({ listing: fixture(listing), enumExit: 1 });
      const run = await runScript(box);
      assert.deepEqual(run.calls, [enumCall]);
      assert.equal(run.code, 1);
      assert.deepEqual(run.out, ['ERROR']);
      assert.deepEqual(run.log, ['bcdedit exit=1', 'ERROR: bcdedit /enum exit=1']);
    });
  }

  psTest('real run with a "velmora" entry after other matches: the override names it', async () => {
    await isolated();
    const box = await sandbox({ listing: fixture('velmora-after-others') });
    const run = await runScript(box);
    assert.deepEqual(run.calls, [enumCall, setCall(VELMORA), shutdownCall]);
    assert.equal(run.code, 0);
    assert.equal(run.log.at(-2), `setting bootsequence to ${VELMORA} (VELMORA)`);
  });

  for (const [name, extra] of [['no input file', []], ['an empty -InputFile', ['-InputFile', '']]]) {
    psTest(`dry run with ${name}: lists through bcdedit and changes nothing`, async () => {
      await isolated();
      const box = await sandbox({ listing: fixture('two-linux') });
      const run = await runScript(box, ['-DryRun', ...extra]);
      assert.deepEqual(run.calls, [enumCall]);
      assert.equal(run.code, 0);
      assert.deepEqual(run.out, [FIRST_LINUX]);
      assert.equal(run.log.at(0), 'bcdedit exit=0');
      assert.equal(run.log.at(-1), `dry run: would boot ${FIRST_LINUX} (ubuntu)`);
    });
  }
});
