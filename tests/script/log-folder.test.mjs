// The boot switch script's log and its folder: which folders may hold the log of a run as
// administrator (the verdict on what a folder's handle shows, and the POSIX check on real
// folders), and the log kept at its newest 1 MiB.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';

import { skipWithoutPwsh } from '../pwsh.mjs';
import { UBUNTU, fixture, pwshRun, runScript, sandbox, scratchFolder, scriptSource } from './harness.mjs';

const psTest = (name, fn) => test(name, { skip: skipWithoutPwsh }, fn);

// A SID in its binary form, from its string form.
function sid(text) {
  const [, revision, authority, ...subs] = text.split('-').map(Number);
  const bytes = Buffer.alloc(8 + 4 * subs.length);
  bytes[0] = revision;
  bytes[1] = subs.length;
  bytes.writeUIntBE(authority, 2, 6);
  subs.forEach((sub, i) => bytes.writeUInt32LE(sub, 8 + 4 * i));
  return bytes;
}

// An ACL in its binary form: each entry's type, flags, mask and SID (or other bytes after the
// mask, as object entries hold); `count` claims another number of entries.
function acl(entries, { count = entries.length } = {}) {
  const bodies = entries.map(({ type = 0, flags = 0, mask, to, after }) => {
    const rest = after ?? sid(to);
    const entry = Buffer.alloc(8 + rest.length);
    entry[0] = type;
    entry[1] = flags;
    entry.writeUInt16LE(entry.length, 2);
    entry.writeUInt32LE(mask >>> 0, 4);
    rest.copy(entry, 8);
    return entry;
  });
  const header = Buffer.alloc(8);
  header[0] = 2;
  header.writeUInt16LE(8 + bodies.reduce((sum, body) => sum + body.length, 0), 2);
  header.writeUInt16LE(count, 4);
  return Buffer.concat([header, ...bodies]);
}

const USER = 'S-1-5-21-1004336348-1177238915-682003330-1001';
const ANOTHER = 'S-1-5-21-1004336348-1177238915-682003330-1002';
const ADMINISTRATORS = 'S-1-5-32-544';
const SYSTEM = 'S-1-5-18';
const EVERYONE = 'S-1-1-0';
const USERS = 'S-1-5-32-545';
const CREATOR_OWNER = 'S-1-3-0';
const FOLDER = 0x10;
const REPARSE_POINT = 0x400;
const FILE_ALL_ACCESS = 0x1f01ff;
const READ_AND_LIST = 0x1200a9;
const FILE_ADD_FILE = 0x2;
const INHERIT_ONLY = 0x8;
const OBJECT_AND_CONTAINER_INHERIT = 0x3;
// What a folder under the profile holds: full control for SYSTEM, Administrators and the user.
const profile = [SYSTEM, ADMINISTRATORS, USER].map((to) => ({ to, mask: FILE_ALL_ACCESS, flags: OBJECT_AND_CONTAINER_INHERIT }));

const ACCEPTED = null;
const LINK = 'is a link or reparse point';
const NOT_OWNED = 'belongs to another user';
const SHARED = 'can be changed by other users';

// Windows folders as GetFileInformationByHandle and GetSecurityInfo show them through the
// folder's own handle; what the verdict is. The path that led there is no part of it: a
// junction, a subst drive or a short name above the folder shows nothing here.
const windowsCases = [
  { what: 'the user\'s own', owner: USER, dacl: profile, verdict: ACCEPTED },
  { what: 'made by an elevated run: owned by Administrators', owner: ADMINISTRATORS, dacl: profile, verdict: ACCEPTED },
  { what: 'owned by SYSTEM', owner: SYSTEM, dacl: profile, verdict: ACCEPTED },
  { what: 'owned by another user', owner: ANOTHER, dacl: profile, verdict: NOT_OWNED },
  { what: 'owned by Everyone', owner: EVERYONE, dacl: profile, verdict: NOT_OWNED },
  // The reparse-point attribute alone, with an owner and rights that pass.
  { what: 'a junction of the user\'s own', attributes: FOLDER | REPARSE_POINT, owner: USER, dacl: profile, verdict: LINK },
  { what: 'a junction of another user with no DACL', attributes: FOLDER | REPARSE_POINT, owner: ANOTHER, dacl: null, verdict: LINK },
  { what: 'no folder', attributes: 0x20, owner: USER, dacl: profile, verdict: 'is no folder' },
  { what: 'no DACL: everyone may do anything', owner: USER, dacl: null, verdict: SHARED },
  { what: 'an empty DACL', owner: USER, dacl: [], verdict: ACCEPTED },
  { what: 'everyone may read and list', owner: USER, dacl: [...profile, { to: EVERYONE, mask: READ_AND_LIST }], verdict: ACCEPTED },
  { what: 'everyone may add files', owner: USER, dacl: [...profile, { to: EVERYONE, mask: FILE_ADD_FILE }], verdict: SHARED },
  ...[
    ['add folders', 0x4], ['write extended attributes', 0x10], ['delete what is inside', 0x40],
    ['write attributes', 0x100], ['delete or rename it', 0x10000], ['change its rights', 0x40000],
    ['take it over', 0x80000], ['do anything (generic all)', 0x10000000], ['write (generic write)', 0x40000000],
  ].map(([right, mask]) => ({ what: `another user may ${right}`, owner: USER, dacl: [...profile, { to: ANOTHER, mask }], verdict: SHARED })),
  { what: 'users may modify what is made inside, as on a data drive', owner: USER,
    dacl: [...profile, { to: USERS, mask: 0x1301bf, flags: INHERIT_ONLY | OBJECT_AND_CONTAINER_INHERIT }], verdict: SHARED },
  { what: 'the creator owner has full control of what is made inside', owner: USER,
    dacl: [...profile, { to: CREATOR_OWNER, mask: 0x10000000, flags: INHERIT_ONLY | OBJECT_AND_CONTAINER_INHERIT }], verdict: ACCEPTED },
  { what: 'everyone is denied writing', owner: USER, dacl: [...profile, { type: 1, to: EVERYONE, mask: 0x500d0156 }], verdict: ACCEPTED },
  { what: 'a conditional entry lets another user write', owner: USER,
    dacl: [...profile, { type: 9, to: ANOTHER, mask: FILE_ADD_FILE }], verdict: SHARED },
  { what: 'a conditional entry lets the user write', owner: USER, dacl: [{ type: 9, to: USER, mask: FILE_ALL_ACCESS }], verdict: ACCEPTED },
  // Whom an object entry grants to is not read: anybody.
  { what: 'an object entry lets somebody write', owner: USER,
    dacl: [...profile, { type: 5, mask: FILE_ADD_FILE, after: Buffer.concat([Buffer.alloc(4), sid(USER)]) }], verdict: SHARED },
  { what: 'an object entry lets somebody read', owner: USER,
    dacl: [...profile, { type: 5, mask: READ_AND_LIST, after: Buffer.concat([Buffer.alloc(4), sid(USER)]) }], verdict: ACCEPTED },
  { what: 'a DACL that claims more entries than it holds', owner: USER, dacl: profile, count: 4, verdict: SHARED },
];

// The script's verdict functions, taken from its text and run in PowerShell 7 on every case
// at once: the same steps as its Windows branch takes from the bytes that GetSecurityInfo gives.
async function windowsVerdicts(cases) {
  const dir = await scratchFolder('folder-verdict-');
  const input = path.join(dir, 'cases.json');
  await fsp.writeFile(input, JSON.stringify({
    user: [...sid(USER)],
    cases: cases.map((c) => ({
      attributes: c.attributes ?? FOLDER,
      owner: [...sid(c.owner)],
      acl: c.dacl === null ? null : [...acl(c.dacl, { count: c.count })],
    })),
  }));
  const program = [
    `$ast = [System.Management.Automation.Language.Parser]::ParseFile('${scriptSource}', [ref]$null, [ref]$null)`,
    "$wanted = 'Get-FolderVerdict', 'Get-SidKind', 'Get-Grants'",
    '$found = $ast.FindAll({ param($n) $n -is [System.Management.Automation.Language.FunctionDefinitionAst] -and $wanted -contains $n.Name }, $true)',
    'if (@($found).Count -ne 3) { throw "the verdict functions are not in the script" }',
    'foreach ($f in $found) { . ([scriptblock]::Create($f.Extent.Text)) }',
    `$data = [IO.File]::ReadAllText('${input}') | ConvertFrom-Json`,
    '$user = [byte[]]$data.user',
    'foreach ($c in $data.cases) {',
    '  $grants = $null',
    '  if ($null -ne $c.acl) { $grants = Get-Grants ([byte[]]$c.acl) $user }',
    '  $verdict = Get-FolderVerdict ([uint32]$c.attributes) (Get-SidKind ([byte[]]$c.owner) 0 $user) $grants',
    '  [Console]::WriteLine($(if ($null -eq $verdict) { "ACCEPTED" } else { $verdict }))',
    '}',
  ].join('\n');
  const run = await pwshRun({ top: dir, env: process.env }, ['-NonInteractive', '-Command', program]);
  assert.equal(run.code, 0, run.stderr);
  return run.stdout.split('\n').filter(Boolean).map((line) => (line === 'ACCEPTED' ? ACCEPTED : line));
}

psTest('the verdict on a Windows folder, from its attributes, owner and DACL', async () => {
  const verdicts = await windowsVerdicts(windowsCases);
  assert.deepEqual(
    Object.fromEntries(windowsCases.map((c, i) => [c.what, verdicts[i]])),
    Object.fromEntries(windowsCases.map((c) => [c.what, c.verdict])));
});

describe('the log\'s folder on POSIX', { concurrency: Math.max(2, os.availableParallelism()) }, () => {
  const root = process.getuid?.() === 0;
  const cases = [
    {
      name: 'reached through a link above it: accepted',
      make: async (top) => {
        const box = await sandbox({ dir: path.join(top, 'real', 'Velmora Switch') });
        await fsp.symlink(path.join(top, 'real'), path.join(top, 'above'));
        return { box, script: path.join(top, 'above', 'Velmora Switch', 'boot-switch.ps1') };
      },
      accepted: true,
    },
    {
      name: 'the folder itself a link: refused',
      make: async (top) => {
        const box = await sandbox({ dir: path.join(top, 'real') });
        await fsp.symlink(path.join(top, 'real'), path.join(top, 'Velmora Switch'));
        return { box, script: path.join(top, 'Velmora Switch', 'boot-switch.ps1') };
      },
      accepted: false,
    },
    {
      name: 'anybody may write in it: refused',
      make: async (top) => {
        const box = await sandbox({ dir: path.join(top, 'Velmora Switch') });
        await fsp.chmod(box.dir, 0o777);
        return { box };
      },
      accepted: false,
    },
    {
      name: 'the user\'s own group may write in it: accepted',
      make: async (top) => {
        const box = await sandbox({ dir: path.join(top, 'Velmora Switch') });
        await fsp.chmod(box.dir, 0o775);
        return { box };
      },
      accepted: true,
    },
    {
      name: 'another group may write in it: refused',
      needsRoot: true,
      make: async (top) => {
        const box = await sandbox({ dir: path.join(top, 'Velmora Switch') });
        await fsp.chmod(box.dir, 0o775);
        await fsp.chown(box.dir, process.getuid(), process.getegid() + 4242);
        return { box };
      },
      accepted: false,
    },
    {
      name: 'another user\'s: refused',
      needsRoot: true,
      make: async (top) => {
        const box = await sandbox({ dir: path.join(top, 'Velmora Switch') });
        await fsp.chown(box.dir, process.getuid() + 4242, process.getegid());
        return { box };
      },
      accepted: false,
    },
  ];
  for (const c of cases) {
    const skip = skipWithoutPwsh || (c.needsRoot && !root && 'giving a folder away needs root');
    test(c.name, { skip }, async () => {
      const top = await scratchFolder('log-folder-');
      const { box, script = box.script } = await c.make(top);
      const run = await runScript(box, ['-DryRun', '-InputFile', fixture('ubuntu')], { script });
      const log = path.join(fs.realpathSync(box.dir), 'boot-switch.log');
      if (c.accepted) {
        assert.equal(run.code, 0, run.stderr);
        assert.deepEqual(run.out, [UBUNTU]);
        assert.equal(run.log.at(-1), `dry run: would boot ${UBUNTU} (ubuntu) at \\EFI\\ubuntu\\shimx64.efi`, 'logged in the folder itself');
      } else {
        assert.equal(run.code, 9);
        assert.deepEqual(run.out, ['ERROR']);
        assert.match(run.stderr, /^boot-switch: refused, nothing done: \S/);
        assert.equal(fs.existsSync(log), false, 'no log made');
      }
    });
  }
});

// A run that takes a log from just under 1 MiB to over it: the oldest lines go, whole, until
// the rest fits in 1 MiB, and not one line more.
psTest('a log just under 1 MiB that the run takes over it is cut to its newest 1 MiB at a line start', async () => {
  const limit = 1048576;
  const box = await sandbox();
  const old = [];
  let size = 0;
  for (let i = 0; ; i++) {
    const line = `2024-03-09 21:15:02  old line ${String(i).padStart(5, '0')} ${'.'.repeat(i % 37)}\n`;
    if (size + line.length > limit - 40) break;
    old.push(line);
    size += line.length;
  }
  await fsp.writeFile(box.log, old.join(''));
  const run = await runScript(box, ['-DryRun', '-InputFile', fixture('ubuntu')]);
  assert.equal(run.code, 0, run.stderr);

  const text = await fsp.readFile(box.log, 'latin1');
  assert.ok(text.length <= limit, `at most 1 MiB: ${text.length}`);
  assert.equal(run.log.at(-1), `dry run: would boot ${UBUNTU} (ubuntu) at \\EFI\\ubuntu\\shimx64.efi`);
  const lines = text.split('\n');
  const kept = lines.slice(0, lines.findLastIndex((line) => line.slice(21).startsWith('parsing fixture '))).map((line) => `${line}\n`);
  const first = old.length - kept.length;
  assert.ok(first > 0, 'old lines were dropped');
  assert.deepEqual(kept, old.slice(first), 'the newest old lines, whole and in order');
  assert.ok(text.length + old[first - 1].length > limit, 'no more lines dropped than needed');
});
