// What the script tests share: a folder holding a copy of the script and recording stand-ins
// for bcdedit and shutdown, PowerShell 7 run in it, and what a run left behind (its exit code,
// output, log, calls and the files it wrote for the program).
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { onPath, pwsh } from '../pwsh.mjs';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const scriptSource = path.join(root, 'native', 'boot-switch.ps1');
export const fixture = (name) => path.join(root, 'tests', 'fixtures', `bcdedit-${name}.txt`);
export const restartRecorder = path.join(root, 'tests', 'script', 'record-restart.ps1');
export const UBUNTU = '{3f1c2a7e-8b4d-11ee-9c21-00155d7a4b10}';
export const STAMP = /^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})  (?=\S)/;
export const SHUTDOWN_SAYS = 'shutdown stand-in: restart scheduled';

// The .NET tool's pwsh is a shim that starts `dotnet` from PATH; the child gets a folder with
// that one link.
const dotnet = onPath('dotnet') && fs.realpathSync(onPath('dotnet'));
const cat = onPath('cat') ?? '/bin/cat';
const sh = (text) => `'${String(text).replaceAll("'", `'\\''`)}'`;

const folders = [];
after(() => Promise.all(folders.map((dir) => fsp.rm(dir, { recursive: true, force: true }))));

export async function scratchFolder(prefix) {
  const dir = await fsp.mkdtemp(path.join(os.tmpdir(), prefix));
  folders.push(dir);
  return dir;
}

// A folder holding a copy of the script, stand-ins for bcdedit and shutdown (which nothing may
// call any more) that append their arguments (tab-separated, one call per line) to one shared
// file, and the child's environment. `dir` is the script's folder: given, it is made (with its
// parents) and the script copied in.
//
// The bcdedit stand-in keeps the one-time boot choice in a file of the sandbox (empty: none):
// /set writes it, /deletevalue empties it and, as bcdedit does, fails when there is none (or
// with `deleteExit`), and "/enum {fwbootmgr}" shows it.
export async function sandbox({
  listing = fixture('ubuntu'), dir, home = os.homedir(), enumExit = 0, setExit = 0, deleteExit = 0, restartAnswer = 0, pending = null,
} = {}) {
  const top = await scratchFolder('boot-switch-');
  dir ??= top;
  await fsp.mkdir(dir, { recursive: true });
  const bin = path.join(top, 'bin');
  const calls = path.join(top, 'calls');
  const restarts = path.join(top, 'restarts');
  const state = path.join(top, 'bootsequence');
  await fsp.mkdir(bin);
  if (pending) await fsp.writeFile(state, pending);
  await fsp.copyFile(scriptSource, path.join(dir, 'boot-switch.ps1'));
  const record = (name) => `{ printf '%s' ${name}; printf '\\t%s' "$@"; printf '\\n'; } >> ${sh(calls)}`;
  await fsp.writeFile(path.join(bin, 'bcdedit'), [
    '#!/bin/sh',
    record('bcdedit'),
    'case "$1 $2" in',
    `  '/enum firmware') ${sh(cat)} ${sh(listing)}; exit ${enumExit} ;;`,
    `  '/enum {fwbootmgr}')`,
    "    printf '\\nFirmware Boot Manager\\n---------------------\\nidentifier              {fwbootmgr}\\n'",
    `    if [ -s ${sh(state)} ]; then printf 'bootsequence            %s\\n' "$(${sh(cat)} ${sh(state)})"; fi`,
    '    exit 0 ;;',
    `  '/set {fwbootmgr}') echo 'bcdedit stand-in: /set answered'; [ ${setExit} -ne 0 ] || printf '%s' "$4" > ${sh(state)}; exit ${setExit} ;;`,
    `  '/deletevalue {fwbootmgr}')`,
    `    if [ ${deleteExit} -ne 0 ]; then echo 'The requested system device cannot be found.'; exit ${deleteExit}; fi`,
    `    if [ -s ${sh(state)} ]; then : > ${sh(state)}; exit 0; fi`,
    "    printf 'An error occurred while attempting to delete the specified data.\\nElement not found.\\n'; exit 1 ;;",
    'esac',
    'exit 87',
    '',
  ].join('\n'), { mode: 0o755 });
  await fsp.writeFile(path.join(bin, 'shutdown'), [
    '#!/bin/sh',
    record('shutdown'),
    `echo ${sh(SHUTDOWN_SAYS)}`,
    'exit 0',
    '',
  ].join('\n'), { mode: 0o755 });

  const searchPath = [bin];
  if (dotnet) {
    const runtime = path.join(top, 'runtime');
    await fsp.mkdir(runtime);
    await fsp.symlink(dotnet, path.join(runtime, 'dotnet'));
    searchPath.push(runtime);
  }
  const env = {
    PATH: searchPath.join(path.delimiter),
    HOME: home,
    DOTNET_CLI_TELEMETRY_OPTOUT: '1',
    POWERSHELL_TELEMETRY_OPTOUT: '1',
    POWERSHELL_UPDATECHECK: 'Off',
    VELMORA_RESTART_RECORD: restarts,
    VELMORA_RESTART_ANSWER: String(restartAnswer),
  };
  for (const name of ['DOTNET_ROOT', 'TMPDIR', 'LANG']) {
    if (process.env[name]) env[name] = process.env[name];
  }
  return {
    top, dir, bin, calls, restarts, state, env, script: path.join(dir, 'boot-switch.ps1'), log: path.join(dir, 'boot-switch.log'),
    result: path.join(dir, 'last-run.json'), record: path.join(dir, 'boot-choice.json'),
  };
}

export function pwshRun(box, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(pwsh, ['-NoProfile', ...args], { cwd: box.top, env: box.env, stdio: ['ignore', 'pipe', 'pipe'] });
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

const quoted = (text) => `'${text.replaceAll("'", "''")}'`;

// Runs the script as the program does (-ExecutionPolicy Bypass -File) and gathers all it left
// behind. A real run goes through the recording restart type, loaded first in the same process.
// `stderr`, a text or a pattern, is what the run must write to standard error; left out, that
// is not checked.
export async function runScript(box, args = [], { withLog = true, script = box.script, stderr } = {}) {
  const real = !args.includes('-DryRun');
  const argument = (text) => (/^-[A-Za-z]+$/.test(text) ? text : quoted(text));
  const result = await pwshRun(box, real
    ? ['-ExecutionPolicy', 'Bypass', '-Command',
      `. ${quoted(restartRecorder)}; & ${quoted(script)} ${args.map(argument).join(' ')}; exit $LASTEXITCODE`]
    : ['-ExecutionPolicy', 'Bypass', '-File', script, ...args]);
  if (typeof stderr === 'string') assert.equal(result.stderr, stderr, 'what the script writes to standard error');
  else if (stderr !== undefined) assert.match(result.stderr, stderr);
  return {
    code: result.code,
    stderr: result.stderr,
    out: result.stdout.split(/\r?\n/).filter((line) => line !== ''),
    log: withLog ? await readLog(box.log) : null,
    calls: await readCalls(box.calls),
    restarts: await readCalls(box.restarts),
    result: await readJson(box.result),
    record: await readJson(box.record),
    pending: (await readText(box.state)) || null,
  };
}

// A file's text; null when there is none.
export async function readText(file) {
  try {
    return await fsp.readFile(file, 'utf8');
  } catch (error) {
    if (error.code === 'ENOENT') return null;
    throw error;
  }
}

// A file the script left for the program, which reads it as strict JSON; null when there is
// none, and 'a link' for a link, which the program would not read either.
export async function readJson(file) {
  if ((await fsp.lstat(file).catch(() => null))?.isSymbolicLink()) return 'a link';
  const text = await readText(file);
  return text === null ? null : JSON.parse(text);
}

// The log's messages, after checking that every line starts with its time stamp and two
// spaces; [] when there is no log.
export async function readLog(file) {
  const text = await readText(file);
  if (text === null) return [];
  assert.ok(text.endsWith('\n'), 'the log ends with a line break');
  return text.slice(0, -1).split('\n').map((line) => {
    const stamp = STAMP.exec(line);
    assert.ok(stamp, `log line starts with "yyyy-MM-dd HH:mm:ss" and two spaces: ${JSON.stringify(line)}`);
    assert.ok(!Number.isNaN(Date.parse(stamp[1].replace(' ', 'T'))), `a real date and time: ${stamp[1]}`);
    return line.slice(21);
  });
}

// The calls a stand-in recorded, each as its program and arguments; [] when there were none.
export async function readCalls(file) {
  const text = await readText(file);
  return text === null ? [] : text.split('\n').filter((line) => line !== '').map((line) => line.split('\t'));
}
