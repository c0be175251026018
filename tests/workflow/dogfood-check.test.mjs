// The Windows job's dogfood check (tests/windows-app/dogfood-check.ps1) under PowerShell 7,
// against a stand-in for velmora-switch.exe: a shell script that takes --dogfood=DIR as the
// program does, writes the report it is given into DIR/probe.json, and then runs until it is
// ended. The check must pass a right report, name what is wrong in any other, give up in
// time, and never leave the program running.
import { after, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import fsp from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { pwsh, skipWithoutPwsh } from '../pwsh.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const check = path.join(root, 'tests', 'windows-app', 'dogfood-check.ps1');

const skip = skipWithoutPwsh;

// Written in two steps when PARTIAL is set: first a cut-off report, then the whole one.
const STAND_IN = `#!/bin/sh
dir=\${1#--dogfood=}
echo $$ >"$STANDIN_PID"
[ -n "$STANDIN_EXIT" ] && exit "$STANDIN_EXIT"
if [ -n "$STANDIN_REPORT" ]; then
  if [ -n "$STANDIN_PARTIAL" ]; then
    printf '{"viewport": {' >"$dir/probe.json"
    sleep 1
  fi
  printf '%s' "$STANDIN_REPORT" >"$dir/probe.json.part"
  mv "$dir/probe.json.part" "$dir/probe.json"
fi
exec sleep 300
`;

const report = ({ w = 580, h = 560, errors = [], extra = {} } = {}) =>
  JSON.stringify({ viewport: { w, h, dpr: 1, scrollW: w, clientW: w, scrollH: h, clientH: h }, elements: [],
    layout: [], contrast: [], backend: { installed: true, running: false }, errors, ...extra }, null, 2);

const folders = [];
after(() => Promise.all(folders.map((dir) => fsp.rm(dir, { recursive: true, force: true }))));

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

async function runCheck(env, timeoutSeconds = 20) {
  const dir = await fsp.mkdtemp(path.join(os.tmpdir(), 'dogfood-check-'));
  folders.push(dir);
  const program = path.join(dir, 'velmora-switch');
  await fsp.writeFile(program, STAND_IN, { mode: 0o755 });
  const pidFile = path.join(dir, 'pid');
  const started = Date.now();
  const run = spawnSync(pwsh, ['-NoLogo', '-NoProfile', '-NonInteractive', '-File', check, '-Program', program,
    '-TimeoutSeconds', String(timeoutSeconds), '-Folder', path.join(dir, 'dogfood')], {
    env: { ...process.env, STANDIN_PID: pidFile, ...env }, encoding: 'utf8', timeout: 120_000,
  });
  const pid = Number(fs.readFileSync(pidFile, 'utf8'));
  return { status: run.status, output: run.stdout + run.stderr, seconds: (Date.now() - started) / 1000, pid };
}

const cases = [
  { what: 'a right report passes', env: { STANDIN_REPORT: report() }, status: 0, says: /^ok: viewport 580 x 560, no page errors$/m },
  { what: 'a report read only once it is whole', env: { STANDIN_REPORT: report(), STANDIN_PARTIAL: '1' }, status: 0, says: /^ok:/m },
  { what: 'a page cut down by the text size', env: { STANDIN_REPORT: report({ w: 464, h: 448 }) }, status: 1, says: /FAILED: viewport 464 x 448, expected 580 x 560/ },
  { what: 'page errors', env: { STANDIN_REPORT: report({ errors: ['TypeError: x is null', 'late'] }) }, status: 1, says: /FAILED: page errors: TypeError: x is null \| late/ },
  { what: 'a failed probe', env: { STANDIN_REPORT: report({ extra: { harness_error: 'Error: gone' } }) }, status: 1, says: /FAILED: the probe failed: Error: gone/ },
  { what: 'a report without its members', env: { STANDIN_REPORT: '{"elements": []}' }, status: 1, says: /FAILED: the report has no viewport or no errors member/ },
  { what: 'a program that ends first', env: { STANDIN_EXIT: '3' }, status: 1, says: /FAILED: the program ended with exit status 3 before its probe report/ },
  { what: 'no report in time', env: {}, timeout: 3, status: 1, says: /FAILED: no probe report within 3 s/ },
];

for (const { what, env, timeout, status, says } of cases) {
  test(what, { skip }, async () => {
    const run = await runCheck(env, timeout);
    assert.equal(run.status, status, run.output);
    assert.match(run.output, says);
    assert.ok(!alive(run.pid), `the program (process ${run.pid}) still runs`);
    if (timeout) assert.ok(run.seconds < timeout + 30, `gave up after ${run.seconds} s`);
  });
}
