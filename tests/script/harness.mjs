// What the script tests beside boot-switch.test.mjs share: a folder holding a copy of the
// script and recording stand-ins for bcdedit and shutdown, PowerShell 7 run in it, and what a
// run left behind (its exit code, output, log, calls).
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

// `dir` is the script's folder: given, it is made (with its parents) and the script copied in.
export async function sandbox({ listing = fixture('ubuntu'), dir, home = os.homedir() } = {}) {
  const top = await scratchFolder('boot-switch-');
  dir ??= top;
  await fsp.mkdir(dir, { recursive: true });
  const bin = path.join(top, 'bin');
  const calls = path.join(top, 'calls');
  const restarts = path.join(top, 'restarts');
  await fsp.mkdir(bin);
  await fsp.copyFile(scriptSource, path.join(dir, 'boot-switch.ps1'));
  const record = (name) => `{ printf '%s' ${name}; printf '\\t%s' "$@"; printf '\\n'; } >> ${sh(calls)}`;
  await fsp.writeFile(path.join(bin, 'bcdedit'), [
    '#!/bin/sh',
    record('bcdedit'),
    'case "$1" in',
    `  /enum) ${sh(cat)} ${sh(listing)}; exit 0 ;;`,
    "  /set) echo 'bcdedit stand-in: /set answered'; exit 0 ;;",
    'esac',
    'exit 87',
    '',
  ].join('\n'), { mode: 0o755 });
  await fsp.writeFile(path.join(bin, 'shutdown'), ['#!/bin/sh', record('shutdown'), 'exit 0', ''].join('\n'), { mode: 0o755 });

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
  };
  for (const name of ['DOTNET_ROOT', 'TMPDIR', 'LANG']) {
    if (process.env[name]) env[name] = process.env[name];
  }
  return { top, dir, bin, calls, restarts, env, script: path.join(dir, 'boot-switch.ps1'), log: path.join(dir, 'boot-switch.log') };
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

// Runs the script as the program does (-File); a real run goes through the recording restart
// type, loaded first in the same process.
export async function runScript(box, args = [], { script = box.script } = {}) {
  const real = !args.includes('-DryRun');
  const argument = (text) => (/^-[A-Za-z]+$/.test(text) ? text : quoted(text));
  const result = await pwshRun(box, real
    ? ['-ExecutionPolicy', 'Bypass', '-Command',
      `. ${quoted(restartRecorder)}; & ${quoted(script)} ${args.map(argument).join(' ')}; exit $LASTEXITCODE`]
    : ['-ExecutionPolicy', 'Bypass', '-File', script, ...args]);
  return {
    code: result.code,
    stderr: result.stderr,
    out: result.stdout.split(/\r?\n/).filter((line) => line !== ''),
    log: await readLog(box.log),
    calls: await readCalls(box.calls),
    restarts: await readCalls(box.restarts),
  };
}

// The log's messages, after checking that every line starts with its time stamp and two
// spaces; [] when there is no log.
export async function readLog(file) {
  let text;
  try {
    text = await fsp.readFile(file, 'utf8');
  } catch (error) {
    if (error.code === 'ENOENT') return [];
    throw error;
  }
  assert.ok(text.endsWith('\n'), 'the log ends with a line break');
  return text.slice(0, -1).split('\n').map((line) => {
    assert.match(line, STAMP);
    return line.slice(21);
  });
}

export async function readCalls(file) {
  try {
    const text = await fsp.readFile(file, 'utf8');
    return text.split('\n').filter((line) => line !== '').map((line) => line.split('\t'));
  } catch (error) {
    if (error.code === 'ENOENT') return [];
    throw error;
  }
}
