// Runs native/boot-switch.ps1 under PowerShell 7 against saved `bcdedit /enum firmware` listings
// and against recording stand-ins for bcdedit and shutdown and a recording restart type loaded
// before the script. Each run works on its own copy of the script in its own temporary folder,
// because the script writes its log beside itself.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { skipWithoutPwsh } from '../pwsh.mjs';
import {
  UBUNTU, fixture, pwshRun, readCalls, readJson, readLog, readText, restartRecorder, root, runScript as runWithin, sandbox,
  scratchFolder, scriptSource,
} from './harness.mjs';

const skip = skipWithoutPwsh;

const CANCEL_NOTE = 'a cancelled restart leaves the one-time boot choice set: Windows starts Velmora at the next restart';

const PXE = '{0a6e4d1c-52f3-4b8a-9e07-6c2d91f3a5b4}';
const LINUX_BOOT_MANAGER = '{7d2b9e40-1c6a-4f35-8d19-b3e5a07c2f61}';
const FIRST_LINUX = '{c94f07a2-3e8d-4b61-a52c-1f7e60d8b39a}';
const VELMORA = '{f05b3d98-1e6c-4a27-8d4f-c2a9e7b16053}';
const VELMORA_BY_PATH = '{e8a1c4f7-26b3-4d95-a0c8-7f3b19d2e654}';
const VELMORA_BY_PATH_DE = '{b7d4e209-61fa-4c38-9e5b-2d08c6a1f793}';

// Here a run writes nothing to standard error unless the test says what.
const runScript = (box, args, options = {}) => runWithin(box, args, { stderr: '', ...options });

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
const deleteCall = ['bcdedit', '/deletevalue', '{fwbootmgr}', 'bootsequence'];
const enumManagerCall = ['bcdedit', '/enum', '{fwbootmgr}'];
// What a real run asks of the system for its restart, through the recording type: the 8
// seconds' wait, the shutdown privilege enabled in its own token, then a restart with the
// comment, no grace period (Windows takes one only with a forced close) and no force flag
// (SHUTDOWN_RESTART alone), as a planned one.
const restartCalls = [
  ['Sleep', '8000'],
  ['OpenProcessToken', '-1', '0x28'],
  ['LookupPrivilegeValueW', '0', 'SeShutdownPrivilege'],
  ['AdjustTokenPrivileges', '23130', 'False', '01-00-00-00-13-00-00-00-00-00-00-00-02-00-00-00', '16'],
  ['CloseHandle', '23130'],
  ['InitiateShutdownW', '0', 'Restarting into Velmora', '0', '0x4', '0x80000000'],
];
const ISO_UTC = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z$/;
const SHUTDOWN_FORCE_OTHERS = 0x1;
const SHUTDOWN_FORCE_SELF = 0x2;
const SHUTDOWN_RESTART = 0x4;

// The script without its comments, for rules about what it does.
const scriptCode = () => fs.readFileSync(scriptSource, 'ascii').split('\n')
  .map((line) => line.replace(/(^|\s)#.*$/, '')).join('\n');

test('the script text is plain ASCII with LF line ends, an empty first line, then param and a three-line header', () => {
  const bytes = fs.readFileSync(scriptSource);
  const high = bytes.findIndex((byte) => byte > 0x7f);
  assert.equal(high, -1, `non-ASCII byte at offset ${high}`);
  assert.equal(bytes.indexOf(0x0d), -1, 'no carriage return');
  const lines = bytes.toString('ascii').split('\n');
  assert.equal(lines[0], '', 'first line is empty');
  assert.equal(lines[1], 'param([switch]$DryRun, [string]$InputFile, [switch]$Clear)');
  assert.deepEqual(lines.slice(2, 6).map((line) => line.startsWith('#')), [true, true, true, false],
    'exactly three comment lines follow the param line');
  assert.equal(lines.at(-1), '', 'the last line ends with LF');
  // Windows PowerShell 5.1 runs it on the PC; these operators exist only in PowerShell 7.
  for (const operator of ['&&', '||', '??', '?.', '$IsWindows']) {
    assert.ok(!bytes.toString('ascii').includes(operator), `nothing of PowerShell 7 only: ${operator}`);
  }
});

// Add-Type compiles through the user's TEMP folder, where a process of the user could swap the
// assembly before the elevated PowerShell loads it.
test('the script compiles nothing: no Add-Type, no compiler', () => {
  assert.doesNotMatch(scriptCode(), /Add-Type|CSharpCodeProvider|CodeDom|csc\.exe/i);
});

// A time-out above zero makes shutdown.exe close apps by force, without asking them to save.
test('nothing in the script or the program asks Windows for a forced close', () => {
  const sources = [scriptSource];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const file = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(file);
      else if (/\.(cc|h|ps1|js|json|rc|manifest)$/.test(entry.name)) sources.push(file);
    }
  };
  walk(path.join(root, 'native'));
  walk(path.join(root, 'src'));
  for (const file of sources) {
    const code = file === scriptSource ? scriptCode() : fs.readFileSync(file, 'utf8');
    const where = path.relative(root, file);
    for (const [, args] of code.matchAll(/\bshutdown(?:\.exe)?['"]?((?:[ \t,]+['"]?[/-][^\s'",)]*['"]?(?:[ \t,]+['"]?[^/\s'",-][^\s'",)]*['"]?)?)+)/gi)) {
      assert.doesNotMatch(args, /[/-]f\b/i, `${where}: shutdown${args}`);
      for (const [, seconds] of args.matchAll(/[/-]t\W+(\d+)/gi)) {
        assert.equal(Number(seconds), 0, `${where}: shutdown${args} (a time-out above zero forces)`);
      }
    }
    assert.doesNotMatch(code, /SHUTDOWN_FORCE_|EWX_FORCE|ExitWindowsEx|InitiateSystemShutdown|(?:Restart|Stop)-Computer|\bshutdown\.exe\b.*\/f/,
      `${where} asks for a forced close`);
  }
  // The flags the script passes are its own named constants, and none of them forces.
  const flags = /InitiateShutdownW\([^)]*\$(\w+)\s*,\s*\$\w+\)/.exec(scriptCode().replace(/`?\n\s*/g, ' '));
  assert.ok(flags, 'the script restarts through InitiateShutdownW with named flags');
  const value = new RegExp(`\\$${flags[1]}\\s*=\\s*(0x[0-9a-f]+|\\d+)`, 'i').exec(scriptCode());
  assert.ok(value, `$${flags[1]} is set once to a number`);
  assert.equal(Number(value[1]) & (SHUTDOWN_FORCE_OTHERS | SHUTDOWN_FORCE_SELF), 0, 'no force flag');
  assert.equal(Number(value[1]) & SHUTDOWN_RESTART, SHUTDOWN_RESTART, 'a restart');
});

describe('boot-switch.ps1 under pwsh', { concurrency: Math.max(2, os.availableParallelism()) }, () => {
  // Skipped one by one, so that every test that could not run counts as skipped.
  const psTest = (name, fn) => test(name, { skip }, fn);

  const cases = [
    {
      name: 'three blocks, one GUID entry: dry run writes its identifier with braces',
      listing: 'ubuntu', code: 0, out: [UBUNTU],
      entries: [`${UBUNTU} :: ubuntu`], outcome: `dry run: would boot ${UBUNTU} (ubuntu) at \\EFI\\ubuntu\\shimx64.efi`,
    },
    {
      name: 'two Linux entries: the first in listing order wins, whichever word matched',
      listing: 'two-linux', code: 0, out: [FIRST_LINUX],
      entries: [
        `${PXE} :: UEFI: PXE IPv4 Intel(R) Ethernet Connection I219-V`,
        `${FIRST_LINUX} :: ubuntu`,
        `${LINUX_BOOT_MANAGER} :: Linux Boot Manager`,
      ],
      outcome: `dry run: would boot ${FIRST_LINUX} (ubuntu) at \\EFI\\ubuntu\\shimx64.efi`,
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
      outcome: `dry run: would boot ${VELMORA} (VELMORA) at \\EFI\\velmora\\grubx64.efi`,
    },
    {
      name: '"arch" inside a longer word is chosen',
      listing: 'arch-inside-word', code: 0, out: ['{e21d6c83-0f9b-47a2-8c5e-3a71b9d06f4c}'],
      entries: [
        '{5b8e2f19-7a4c-4d03-b6e1-92c0d4a8f735} :: UEFI: SanDisk USB 3.2Gen1',
        '{e21d6c83-0f9b-47a2-8c5e-3a71b9d06f4c} :: Monarchy Loader',
      ],
      outcome: 'dry run: would boot {e21d6c83-0f9b-47a2-8c5e-3a71b9d06f4c} (Monarchy Loader) at \\EFI\\monarchy\\loader.efi',
    },
    {
      name: '"linux" inside a longer word is chosen',
      listing: 'linux-inside-word', code: 0, out: ['{9f3a61d0-4c2e-4b87-a1d5-e6082c7b94f2}'],
      entries: [
        '{5b8e2f19-7a4c-4d03-b6e1-92c0d4a8f735} :: UEFI: SanDisk USB 3.2Gen1',
        '{9f3a61d0-4c2e-4b87-a1d5-e6082c7b94f2} :: Kalilinuxefi',
      ],
      outcome: 'dry run: would boot {9f3a61d0-4c2e-4b87-a1d5-e6082c7b94f2} (Kalilinuxefi) at \\EFI\\kali\\grubx64.efi',
    },
    {
      // The label is not read: "Identifier" with a capital counts like any other.
      name: 'a block whose label reads "Identifier" is an entry like any other',
      listing: 'capital-identifier', code: 0, out: ['{b40d8a2e-93f5-4c1e-a6b7-05f2d9e8c314}'],
      entries: [
        '{2c7f0e95-6d1b-4a38-bf42-81e9a3c05d67} :: ubuntu',
        '{b40d8a2e-93f5-4c1e-a6b7-05f2d9e8c314} :: Velmora',
      ],
      outcome: 'dry run: would boot {b40d8a2e-93f5-4c1e-a6b7-05f2d9e8c314} (Velmora)',
    },
    {
      name: 'an entry without a description is recorded empty and never chosen',
      listing: 'no-description', code: 0, out: ['{d17a5c03-2b9e-4f68-8e4d-c06f31a92b75}'],
      entries: ['{6e0b4f27-d83a-4c91-b5f6-2a9d07e1c348} :: ', '{d17a5c03-2b9e-4f68-8e4d-c06f31a92b75} :: Velmora'],
      outcome: 'dry run: would boot {d17a5c03-2b9e-4f68-8e4d-c06f31a92b75} (Velmora) at \\EFI\\velmora\\shimx64.efi',
    },
    // bcdedit translates its titles and the label "identifier", never the element names; the
    // named identifiers and the values of other lines (displayorder, default, resumeobject) are
    // no entries.
    {
      name: 'German Windows ("Bezeichner"): the Linux entry is found',
      listing: 'german', code: 0, out: [UBUNTU],
      entries: [`${UBUNTU} :: ubuntu`, '{5b8e2f19-7a4c-4d03-b6e1-92c0d4a8f735} :: UEFI: SanDisk USB 3.2Gen1'],
      outcome: `dry run: would boot ${UBUNTU} (ubuntu) at \\EFI\\ubuntu\\shimx64.efi`,
    },
    {
      name: 'French Windows ("identificateur"): Velmora wins over GRUB before it',
      listing: 'french', code: 0, out: [VELMORA],
      entries: [`${FIRST_LINUX} :: debian GRUB`, `${VELMORA} :: Velmora`],
      outcome: `dry run: would boot ${VELMORA} (Velmora) at \\EFI\\velmora\\shimx64.efi`,
    },
    {
      name: 'Japanese Windows (label and titles in Japanese): the Linux entry is found',
      listing: 'japanese', code: 0, out: [LINUX_BOOT_MANAGER],
      entries: [`${PXE} :: UEFI: PXE IPv4 Realtek PCIe GBE Family Controller`, `${LINUX_BOOT_MANAGER} :: Linux Boot Manager`],
      outcome: `dry run: would boot ${LINUX_BOOT_MANAGER} (Linux Boot Manager) at \\EFI\\systemd\\systemd-bootx64.efi`,
    },
    // Where an entry lives before what it is called: Velmora's own folder on the EFI
    // partition, in any letter case, whatever the description and whatever matched before it.
    {
      name: 'ubuntu first, Velmora\'s own loader described "Linux Boot Manager": Velmora\'s is chosen',
      listing: 'velmora-by-path', code: 0, out: [VELMORA_BY_PATH],
      entries: [`${UBUNTU} :: ubuntu`, `${VELMORA_BY_PATH} :: Linux Boot Manager`, '{5b8e2f19-7a4c-4d03-b6e1-92c0d4a8f735} :: UEFI: SanDisk USB 3.2Gen1'],
      outcome: `dry run: would boot ${VELMORA_BY_PATH} (Linux Boot Manager) at \\EFI\\Velmora\\systemd-bootx64.efi`,
    },
    {
      name: 'German Windows, the same by a path in capitals',
      listing: 'velmora-by-path-german', code: 0, out: [VELMORA_BY_PATH_DE],
      entries: [`${UBUNTU} :: ubuntu`, `${PXE} :: UEFI: PXE IPv4 Intel(R) Ethernet Connection I219-V`, `${VELMORA_BY_PATH_DE} :: Linux Boot Manager`],
      outcome: `dry run: would boot ${VELMORA_BY_PATH_DE} (Linux Boot Manager) at \\efi\\VELMORA\\grubx64.efi`,
    },
    {
      name: 'a listing without a Linux entry: NOENTRY, 2',
      listing: 'no-linux', code: 2, out: ['NOENTRY'],
      entries: [`${PXE} :: UEFI: PXE IPv4 Intel(R) Ethernet Connection I219-V`], outcome: 'no Linux firmware entry found',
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

  // A made-up listing in the real layout: an "ubuntu" entry first, then one whose path is the
  // case's, described as the loader it is.
  const pathCases = [
    { path: '\\EFI\\velmora\\grubx64.efi', velmora: true },
    { path: '\\eFi\\VelMora\\sub\\shimx64.efi', velmora: true },
    { path: '\\EFI\\velmora-old\\grubx64.efi', velmora: false },
    { path: '\\EFI\\velmora', velmora: false },
    { path: '\\EFI\\ubuntu\\velmora\\grubx64.efi', velmora: false },
    { path: 'EFI\\velmora\\grubx64.efi', velmora: false },
  ];
  for (const c of pathCases) {
    psTest(`path ${c.path}: ${c.velmora ? 'Velmora\'s' : 'not Velmora\'s'}`, async () => {
      const box = await sandbox();
      const other = '{00000000-0000-4000-8000-000000000001}';
      const loader = '{00000000-0000-4000-8000-000000000002}';
      const block = (id, where, desc) => ['Firmware Application (101fffff)', '-------------------------------',
        `identifier              ${id}`, 'device                  partition=\\Device\\HarddiskVolume1',
        `path                    ${where}`, `description             ${desc}`];
      const file = path.join(box.dir, 'listing.txt');
      await fsp.writeFile(file, ['', ...block(other, '\\EFI\\ubuntu\\shimx64.efi', 'ubuntu'), '',
        ...block(loader, c.path, 'Linux Boot Manager'), ''].join('\r\n'));
      const run = await runScript(box, ['-DryRun', '-InputFile', file]);
      assert.equal(run.code, 0);
      assert.deepEqual(run.out, [c.velmora ? loader : other]);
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
      `dry run: would boot ${UBUNTU} (ubuntu) at \\EFI\\ubuntu\\shimx64.efi`,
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

  psTest('real run: override on {fwbootmgr}, then the 8 seconds, then a restart that forces nothing, exit 0', async () => {
    await isolated();
    const box = await sandbox({ listing: fixture('ubuntu') });
    const before = new Date();
    const run = await runScript(box);
    const after = new Date();
    assert.deepEqual(run.calls, [enumCall, setCall(UBUNTU)], 'shutdown.exe is never called');
    // The recording type answers as Windows would: a call it took on is one Windows takes.
    assert.deepEqual(run.restarts, restartCalls);
    assert.equal(run.code, 0);
    assert.deepEqual(run.out, [], 'bcdedit /set is silenced');
    assert.deepEqual(run.log, [
      'bcdedit exit=0',
      `entry ${UBUNTU} :: ubuntu`,
      `setting bootsequence to ${UBUNTU} (ubuntu) at \\EFI\\ubuntu\\shimx64.efi`,
      'rebooting in 8 seconds',
      CANCEL_NOTE,
    ]);
    assert.equal(run.pending, UBUNTU);
    assert.deepEqual(run.result, { exit: 0 });
    // When it was set, in UTC to the second, and for which entry: what the program shows.
    assert.deepEqual(Object.keys(run.record), ['set', 'id', 'entry']);
    assert.match(run.record.set, ISO_UTC);
    const set = Date.parse(run.record.set);
    assert.ok(set >= Math.floor(before / 1000) * 1000 && set <= after.getTime(), `${run.record.set} within the run`);
    assert.deepEqual([run.record.id, run.record.entry], [UBUNTU, 'ubuntu']);
  });

  // Calls the recording type on its own, as a test of the stand-in: what the documentation of
  // InitiateShutdownW and AdjustTokenPrivileges refuses, it refuses with the documented error.
  const FORCE_SELF = 0x2;
  const GRACE_OVERRIDE = 0x20;
  const PLANNED = 0x80000000;
  const shutdownCases = [
    { name: 'the script\'s call', grace: 0, flags: SHUTDOWN_RESTART, answer: 0 },
    { name: 'a grace period without a forced close', grace: 8, flags: SHUTDOWN_RESTART, answer: 87 },
    { name: 'a grace period with a forced close', grace: 8, flags: SHUTDOWN_RESTART | FORCE_SELF, answer: 0 },
    { name: 'a grace period that overrides one scheduled', grace: 8, flags: SHUTDOWN_RESTART | FORCE_SELF | GRACE_OVERRIDE, answer: 160 },
    { name: 'another machine without a forced close', grace: 0, flags: SHUTDOWN_RESTART, machine: 7, answer: 87 },
    { name: 'a reason of 0', grace: 0, flags: SHUTDOWN_RESTART, reason: 0, answer: 87 },
    { name: 'the privilege never enabled', grace: 0, flags: SHUTDOWN_RESTART, enable: false, answer: 5 },
    { name: 'the privilege asked of a token opened only to query it', grace: 0, flags: SHUTDOWN_RESTART, access: 0x8, answer: 5 },
    { name: 'the privilege disabled rather than enabled', grace: 0, flags: SHUTDOWN_RESTART, attributes: 0, answer: 5 },
  ];
  for (const c of shutdownCases) {
    psTest(`the recording restart type: ${c.name} gives ${c.answer}`, async () => {
      const box = await sandbox();
      const privileges = `01-00-00-00-13-00-00-00-00-00-00-00-0${c.attributes ?? 2}-00-00-00`;
      const enable = c.enable === false ? '' : [
        '$t = [IntPtr]::Zero',
        `[void][VelmoraBootSwitch.Restart]::OpenProcessToken([IntPtr]::new(-1), ${c.access ?? 0x28}, [ref]$t)`,
        '$l = [byte[]]::new(8); [void][VelmoraBootSwitch.Restart]::LookupPrivilegeValueW([IntPtr]::Zero, \'SeShutdownPrivilege\', $l)',
        `$p = [byte[]]('${privileges}'.Split('-') | ForEach-Object { [Convert]::ToByte($_, 16) })`,
        '[void][VelmoraBootSwitch.Restart]::AdjustTokenPrivileges($t, $false, $p, 16, [IntPtr]::Zero, [IntPtr]::Zero)',
      ].join('; ');
      const call = `[VelmoraBootSwitch.Restart]::InitiateShutdownW([IntPtr]::new(${c.machine ?? 0}), 'x', ${c.grace}, ${c.flags}, [uint32]${c.reason ?? PLANNED})`;
      const result = await pwshRun(box, ['-Command', `. '${restartRecorder}'; ${enable}; ${call}`]);
      assert.equal(result.stderr, '');
      assert.equal(result.stdout.trim(), String(c.answer));
    });
  }

  psTest('real run whose bcdedit /set fails: ERROR, 1, no restart, and the reason for the program', async () => {
    await isolated();
    const box = await sandbox({ listing: fixture('ubuntu'), setExit: 5 });
    const run = await runScript(box);
    assert.deepEqual(run.calls, [enumCall, setCall(UBUNTU)], 'nothing to take back');
    assert.deepEqual(run.restarts, [], 'no restart is asked for');
    assert.equal(run.code, 1);
    assert.deepEqual(run.out, ['ERROR']);
    assert.deepEqual(run.log, [
      'bcdedit exit=0',
      `entry ${UBUNTU} :: ubuntu`,
      `setting bootsequence to ${UBUNTU} (ubuntu) at \\EFI\\ubuntu\\shimx64.efi`,
      'ERROR: bcdedit /set exit=5',
    ]);
    assert.deepEqual(run.result, { exit: 1, reason: 'bcdedit /set exit=5' });
    assert.equal(run.record, null);
  });

  // Without a force flag Windows refuses while another user is signed in, rather than close
  // that user's apps, and while another shutdown is scheduled or under way. The choice set
  // for the restart is taken back, so that the next start, whenever it comes, is Windows.
  const TOOK_BACK = 'took the one-time boot choice back: Windows starts at the next restart';
  const refusals = [
    { name: 'another user signed in', answer: 1191, code: 4 },
    { name: 'a shutdown scheduled', answer: 1190, code: 5 },
    { name: 'a shutdown under way', answer: 1115, code: 5 },
    { name: 'nobody signed in with fast user switching', answer: 21, code: 6 },
    { name: 'another user signed in, and the choice cannot be taken back', answer: 1191, code: 7, deleteExit: 5 },
  ];
  for (const c of refusals) {
    psTest(`real run whose restart Windows refuses (${c.name}): exit ${c.code}, the choice ${c.deleteExit ? 'left set' : 'taken back'}`, async () => {
      await isolated();
      const box = await sandbox({ listing: fixture('ubuntu'), restartAnswer: c.answer, deleteExit: c.deleteExit ?? 0 });
      const run = await runScript(box);
      assert.deepEqual(run.calls, [enumCall, setCall(UBUNTU), deleteCall]);
      assert.deepEqual(run.restarts, restartCalls);
      assert.equal(run.code, c.code);
      assert.deepEqual(run.out, ['REFUSED']);
      assert.deepEqual(run.log.slice(-3), [
        'rebooting in 8 seconds',
        `Windows refused the restart: InitiateShutdownW error=${c.answer}`,
        c.deleteExit
          ? `ERROR: the one-time boot choice could not be taken back: bcdedit /deletevalue exit=${c.deleteExit}; Velmora starts at the next restart`
          : TOOK_BACK,
      ]);
      assert.deepEqual(run.result, { exit: c.code, restartError: c.answer });
      if (c.deleteExit) {
        assert.equal(run.pending, UBUNTU);
        assert.equal(run.record?.id, UBUNTU, 'still shown as pending');
      } else {
        assert.equal(run.pending, null);
        assert.equal(run.record, null, 'no longer shown as pending');
      }
    });
  }

  // Without the tests' recording type the script makes its own, which reaches for kernel32.dll:
  // not there on Linux, so the call fails, where a seam that did nothing would report success.
  // The choice it set is taken back as for a refused restart.
  psTest('real run without a recording type: the script calls the system itself', async () => {
    await isolated();
    const box = await sandbox({ listing: fixture('ubuntu') });
    const result = await pwshRun(box, ['-ExecutionPolicy', 'Bypass', '-File', box.script]);
    assert.equal(result.code, 1, result.stdout + result.stderr);
    const log = await readLog(box.log);
    assert.equal(log.at(-3), 'rebooting in 8 seconds');
    assert.match(log.at(-2), /^ERROR: .*"Sleep"/);
    assert.equal(log.at(-1), TOOK_BACK);
    assert.deepEqual(await readCalls(box.calls), [enumCall, setCall(UBUNTU), deleteCall]);
    assert.equal((await readJson(box.result)).reason, log.at(-2).slice('ERROR: '.length));
    assert.equal(await readText(box.record), null);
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
      assert.deepEqual(run.result, { exit: 1, reason: 'bcdedit /enum exit=1' });
    });
  }

  psTest('real run with a "velmora" entry after other matches: the override names it', async () => {
    await isolated();
    const box = await sandbox({ listing: fixture('velmora-after-others') });
    const run = await runScript(box);
    assert.deepEqual(run.calls, [enumCall, setCall(VELMORA)]);
    assert.equal(run.code, 0);
    assert.equal(run.log.at(-3), `setting bootsequence to ${VELMORA} (VELMORA) at \\EFI\\velmora\\grubx64.efi`);
    assert.equal(run.record.entry, 'VELMORA');
  });

  psTest('real run on a listing where Velmora\'s loader is "Linux Boot Manager": the override names it', async () => {
    await isolated();
    const box = await sandbox({ listing: fixture('velmora-by-path') });
    const run = await runScript(box);
    assert.deepEqual(run.calls, [enumCall, setCall(VELMORA_BY_PATH)]);
    assert.equal(run.code, 0);
    assert.equal(run.record.entry, 'Linux Boot Manager');
  });

  // The description is outside text: in the record it is what the log shows, as JSON.
  psTest('the record holds the description as the log shows it, quotes and all', async () => {
    await isolated();
    const listing = ['', 'Firmware Application (101fffff)', '-------------------------------',
      `identifier              ${VELMORA}`, 'path                    \\EFI\\velmora\\grubx64.efi',
      'description             Velmora "test" \\ \x1b[31m \u00e9', ''].join('\r\n');
    const listings = await scratchFolder('boot-switch-listing-');
    const file = path.join(listings, 'listing.txt');
    await fsp.writeFile(file, listing);
    const box = await sandbox({ listing: file });
    const run = await runScript(box);
    assert.equal(run.code, 0);
    assert.equal(run.record.entry, 'Velmora "test" \\ \\x1B[31m \u00e9');
  });

  // -Clear, for "Keep starting Windows": the choice taken back and its record gone.
  psTest('-Clear takes the pending choice back and removes its record', async () => {
    await isolated();
    const box = await sandbox({ pending: UBUNTU });
    await fsp.writeFile(box.record, '{"set":"2024-03-09T08:00:00Z","id":"x","entry":"ubuntu"}');
    const run = await runScript(box, ['-Clear']);
    assert.equal(run.code, 0);
    assert.deepEqual(run.calls, [deleteCall]);
    assert.deepEqual(run.restarts, [], 'no restart');
    assert.equal(run.pending, null);
    assert.equal(run.record, null);
    assert.deepEqual(run.result, { exit: 0 });
    assert.deepEqual(run.log, [
      'taking back the one-time boot choice',
      'the one-time boot choice is taken back: Windows starts at the next restart',
    ]);
  });

  // The firmware may have used it already (or someone else removed it): nothing to take back
  // is no failure, and the record goes.
  psTest('-Clear with no choice left to take back: the record goes, exit 0', async () => {
    await isolated();
    const box = await sandbox();
    await fsp.writeFile(box.record, '{"set":"2024-03-09T08:00:00Z","id":"x","entry":"ubuntu"}');
    const run = await runScript(box, ['-Clear']);
    assert.equal(run.code, 0);
    assert.deepEqual(run.calls, [deleteCall, enumManagerCall]);
    assert.equal(run.record, null);
    assert.equal(run.log.at(1), 'no one-time boot choice was left to take back');
  });

  psTest('-Clear that bcdedit refuses while the choice stays: ERROR, 1, the record kept', async () => {
    await isolated();
    const box = await sandbox({ pending: UBUNTU, deleteExit: 5 });
    await fsp.writeFile(box.record, '{"set":"2024-03-09T08:00:00Z","id":"x","entry":"ubuntu"}');
    const run = await runScript(box, ['-Clear']);
    assert.equal(run.code, 1);
    assert.deepEqual(run.out, ['ERROR']);
    assert.deepEqual(run.calls, [deleteCall, enumManagerCall]);
    assert.equal(run.pending, UBUNTU);
    assert.equal(run.record.entry, 'ubuntu');
    assert.deepEqual(run.result, { exit: 1, reason: 'bcdedit /deletevalue exit=5' });
  });

  // The files the program reads back are opened as the log is: a link planted at one of them
  // is never written through, and the run says so in its log.
  for (const name of ['last-run.json', 'boot-choice.json']) {
    psTest(`a link at ${name}: never written through`, async () => {
      await isolated();
      const box = await sandbox({ listing: fixture('ubuntu') });
      const outside = await scratchFolder('boot-switch-outside-');
      await fsp.writeFile(path.join(outside, 'precious'), 'not yours\n');
      await fsp.symlink(path.join(outside, 'precious'), path.join(box.dir, name));
      const run = await runScript(box);
      assert.equal(await fsp.readFile(path.join(outside, 'precious'), 'utf8'), 'not yours\n');
      assert.equal(name === 'last-run.json' ? run.result : run.record, 'a link');
      assert.ok(run.log.some((line) => line.includes(`${name} is a link`)), run.log.join('\n'));
    });
  }

  for (const [name, extra] of [['no input file', []], ['an empty -InputFile', ['-InputFile', '']]]) {
    psTest(`dry run with ${name}: lists through bcdedit and changes nothing`, async () => {
      await isolated();
      const box = await sandbox({ listing: fixture('two-linux') });
      const run = await runScript(box, ['-DryRun', ...extra]);
      assert.deepEqual(run.calls, [enumCall]);
      assert.equal(run.code, 0);
      assert.deepEqual(run.out, [FIRST_LINUX]);
      assert.equal(run.log.at(0), 'bcdedit exit=0');
      assert.equal(run.log.at(-1), `dry run: would boot ${FIRST_LINUX} (ubuntu) at \\EFI\\ubuntu\\shimx64.efi`);
    });
  }

  // A link planted in the log's place or on its way would have the elevated script create or
  // append to a file of someone else's choosing. The run is refused before anything is read or set.
  const linkCases = [
    {
      name: 'a link at the log to a file',
      plant: async ({ box, outside }) => fsp.symlink(path.join(outside, 'precious'), box.log),
    },
    {
      name: 'a dangling link at the log',
      plant: async ({ box, outside }) => fsp.symlink(path.join(outside, 'created'), box.log),
    },
    {
      name: 'a second name of another file at the log',
      plant: async ({ box, outside }) => fsp.link(path.join(outside, 'precious'), box.log),
    },
    {
      name: 'the folder is a link',
      plant: async ({ box, outside }) => {
        await fsp.copyFile(box.script, path.join(outside, 'boot-switch.ps1'));
        await fsp.symlink(outside, path.join(box.dir, 'linked'));
        return path.join(box.dir, 'linked', 'boot-switch.ps1');
      },
    },
  ];
  const listTree = async (dir) => (await fsp.readdir(dir, { recursive: true })).sort();
  for (const c of linkCases) {
    psTest(`${c.name}: refused with ERROR, 9; nothing written, read or set`, async () => {
      await isolated();
      const box = await sandbox({ listing: fixture('ubuntu') });
      const outside = await scratchFolder('boot-switch-outside-');
      await fsp.writeFile(path.join(outside, 'precious'), 'not yours\n');
      const script = (await c.plant({ box, outside })) ?? box.script;
      const before = { box: await listTree(box.dir), outside: await listTree(outside) };
      const run = await runScript(box, [], { script, withLog: false, stderr: /^boot-switch: refused, nothing done: \S/ });
      assert.equal(run.code, 9);
      assert.deepEqual(run.out, ['ERROR']);
      assert.deepEqual(run.calls, [], 'bcdedit never ran');
      assert.deepEqual(run.restarts, [], 'no restart');
      assert.equal(await fsp.readFile(path.join(outside, 'precious'), 'utf8'), 'not yours\n');
      assert.deepEqual({ box: await listTree(box.dir), outside: await listTree(outside) }, before,
        'no file made or removed anywhere');
    });
  }

  // Every character that could end a line or reach a terminal, written out visibly instead.
  psTest('control and separator characters in logged values are escaped; the lines stay whole', async () => {
    const box = await sandbox();
    const values = [
      ['\x1b[31mred\x1b[0m \x1b]0;title\x07', '\\x1B[31mred\\x1B[0m \\x1B]0;title\\x07'],
      ['a\x08b c\x00d e\x7ff', 'a\\x08b c\\x00d e\\x7Ff'],
      ['csi\x9b2J nel\u0085x', 'csi\\x9B2J nel\\x85x'],
      ['ls\u2028ps\u2029end', 'ls\\u2028ps\\u2029end'],
      ['cr\rtab\tvt\x0bff\x0cend', 'cr\\x0Dtab\\x09vt\\x0Bff\\x0Cend'],
      ['2024-01-01 00:00:00  forged\u2028Velmora', '2024-01-01 00:00:00  forged\\u2028Velmora'],
    ];
    const ids = values.map((_, i) => `{00000000-0000-4000-8000-00000000000${i}}`);
    const listing = ['', ...values.flatMap(([raw], i) => [
      'Firmware Application (101fffff)', '-------------------------------',
      `identifier              ${ids[i]}`, `description             ${raw}`, ''])].join('\n');
    const file = path.join(box.dir, 'listing \x1bc\x07\nforged line.txt');
    await fsp.writeFile(file, listing);
    const run = await runScript(box, ['-DryRun', '-InputFile', file]);
    assert.equal(run.code, 0);
    assert.deepEqual(run.out, [ids[5]]);
    assert.deepEqual(run.log, [
      `parsing fixture ${file.replace('\x1bc\x07\n', '\\x1Bc\\x07\\x0A')}`,
      ...values.map(([, shown], i) => `entry ${ids[i]} :: ${shown}`),
      `dry run: would boot ${ids[5]} (${values[5][1]})`,
    ]);
    const text = await fsp.readFile(box.log, 'utf8');
    assert.doesNotMatch(text, /[\x00-\x09\x0b-\x1f\x7f-\x9f\u2028\u2029]/, 'nothing but the line breaks');
  });

  psTest('an error message is escaped too', async () => {
    const box = await sandbox();
    const run = await runScript(box, ['-DryRun', '-InputFile', path.join(box.dir, 'gone\x07\nERROR: forged')]);
    assert.equal(run.code, 1);
    assert.equal(run.log.length, 1);
    assert.match(run.log[0], /^ERROR: .*gone\\x07\\x0AERROR: forged/);
  });

  // 256 characters at most, then an ellipsis; never half of a surrogate pair.
  psTest('a long value is cut to 256 characters with an ellipsis, a pair of surrogates kept whole', async () => {
    const box = await sandbox();
    const long = `Velmora ${'x'.repeat(10_000_000)}`;
    const emoji = `${'y'.repeat(255)}\u{1F600}tail`;
    const listing = ['', ...[long, emoji].flatMap((desc, i) => [
      'Firmware Application (101fffff)', '-------------------------------',
      `identifier              {00000000-0000-4000-8000-00000000000${i}}`, `description             ${desc}`, ''])].join('\n');
    const file = path.join(box.dir, 'long.txt');
    await fsp.writeFile(file, listing);
    const run = await runScript(box, ['-DryRun', '-InputFile', file]);
    assert.equal(run.code, 0);
    const shownLong = `${long.slice(0, 256)}\u2026`;
    assert.deepEqual(run.log.slice(1), [
      `entry {00000000-0000-4000-8000-000000000000} :: ${shownLong}`,
      `entry {00000000-0000-4000-8000-000000000001} :: ${'y'.repeat(255)}\u2026`,
      `dry run: would boot {00000000-0000-4000-8000-000000000000} (${shownLong})`,
    ]);
    assert.ok((await fsp.stat(box.log)).size < 4096, 'a 10 MB description adds a few hundred bytes');
  });

  psTest('the log keeps its newest 1 MiB, cut at a line start', async () => {
    const box = await sandbox();
    const old = Array.from({ length: 40_000 }, (_, i) => `2024-03-09 21:15:02  old line ${String(i).padStart(5, '0')} ${'.'.repeat(30)}\n`);
    await fsp.writeFile(box.log, old.join(''));
    assert.ok((await fsp.stat(box.log)).size > 2 * 1048576);
    const run = await runScript(box, ['-DryRun', '-InputFile', fixture('ubuntu')]);
    assert.equal(run.code, 0);
    const size = (await fsp.stat(box.log)).size;
    assert.ok(size <= 1048576 && size > 1048576 - 200, `about 1 MiB left: ${size}`);
    assert.deepEqual(run.log.slice(-3), [
      `parsing fixture ${fixture('ubuntu')}`,
      `entry ${UBUNTU} :: ubuntu`,
      `dry run: would boot ${UBUNTU} (ubuntu) at \\EFI\\ubuntu\\shimx64.efi`,
    ]);
    const kept = run.log.slice(0, -3);
    const first = Number(/^old line (\d+) /.exec(kept[0])[1]);
    assert.deepEqual(kept, old.slice(first).map((line) => line.slice(21, -1)), 'the newest old lines, whole and in order');
  });

  psTest('100,000 entries: one run in seconds, the log bounded', async (t) => {
    const box = await sandbox();
    const count = 100_000;
    const id = (i) => `{0a6e4d1c-52f3-4b8a-9e07-${i.toString(16).padStart(12, '0')}}`;
    const parts = ['\r\nFirmware Boot Manager\r\n---------------------\r\nidentifier              {fwbootmgr}\r\ntimeout                 0\r\n'];
    for (let i = 0; i < count; i++) {
      parts.push(`\r\nFirmware Application (101fffff)\r\n-------------------------------\r\nidentifier              ${id(i)}\r\n` +
        `description             ${i === count - 1 ? 'Velmora' : `UEFI: PXE IPv4 ${i}`}\r\n`);
    }
    const file = path.join(box.dir, 'many.txt');
    await fsp.writeFile(file, parts.join(''));
    const started = performance.now();
    const run = await runScript(box, ['-DryRun', '-InputFile', file]);
    t.diagnostic(`100,000 entries took ${((performance.now() - started) / 1000).toFixed(1)} s`);
    assert.equal(run.code, 0, 'ends (a hang is ended by the guard in pwshRun)');
    assert.deepEqual(run.out, [id(count - 1)]);
    assert.ok((await fsp.stat(box.log)).size <= 1048576);
    assert.equal(run.log.at(-1), `dry run: would boot ${id(count - 1)} (Velmora)`);
    const entries = run.log.slice(0, -1);
    const first = parseInt(/^entry \{0a6e4d1c-52f3-4b8a-9e07-([0-9a-f]{12})\}/.exec(entries[0])[1], 16);
    assert.ok(first > count - 20_000, 'only the newest lines are kept');
    assert.equal(entries.length, count - first);
    assert.equal(entries.at(-1), `entry ${id(count - 1)} :: Velmora`);
  });
});
