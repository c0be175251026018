// Every shell script of the project, found by its first line (a shell's #! line, or the
// `# shellcheck shell=` line of a file that is only sourced), is clean under
// `shellcheck -S warning`. A small broken script shows that the check does report.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { onPath } from '../pwsh.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const shellcheck = onPath('shellcheck');
const skip = shellcheck ? false : 'missing prerequisite: shellcheck (scripts/setup workflow)';
// Folders that hold no source of the project's own.
const OUTSIDE = /^(\.git|node_modules|dist|build.*)$/;

function isShellScript(firstLine) {
  return /^#!\s*\S*\/(env\s+)?(ba|da|k)?sh\b/.test(firstLine) || /^# shellcheck shell=/.test(firstLine);
}

function scripts(dir = root) {
  const found = [];
  for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (entry.isDirectory()) {
      if (!OUTSIDE.test(entry.name) || dir !== root) found.push(...scripts(full));
    } else if (entry.isFile()) {
      const head = fs.readFileSync(full).subarray(0, 200).toString('latin1').split('\n')[0];
      if (isShellScript(head)) found.push(path.relative(root, full));
    }
  }
  return found.sort();
}

function check(files, cwd = root) {
  // -x: sourced files are followed from the paths their `source=` lines give (from the root).
  return spawnSync(shellcheck, ['-S', 'warning', '-x', ...files], { cwd, encoding: 'utf8' });
}

test('first lines that make a shell script', () => {
  const cases = [
    ['#!/usr/bin/env bash', true],
    ['#!/bin/sh', true],
    ['#!/bin/bash -e', true],
    ['# shellcheck shell=bash', true],
    ['#!/usr/bin/env python3', false],
    ['#!/usr/bin/env node', false],
    ['# a comment about bash', false],
    ['#!/usr/bin/env pwsh', false],
  ];
  for (const [line, expected] of cases) assert.equal(isShellScript(line), expected, line);
});

test('every shell script is clean under shellcheck -S warning', { skip }, () => {
  const files = scripts();
  for (const known of ['scripts/setup', 'scripts/test', 'scripts/use-tools', 'tests/wine-prefix']) {
    assert.ok(files.includes(known), `${known} is not found as a shell script: ${files.join(' ')}`);
  }
  const result = check(files);
  assert.equal(result.stdout + result.stderr, '', `shellcheck on ${files.length} scripts`);
  assert.equal(result.status, 0);
});

test('shellcheck reports a warning in a broken script', { skip }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'shellcheck-'));
  try {
    fs.writeFileSync(path.join(dir, 'broken'), '#!/usr/bin/env bash\ncd "$1"\nrm -rf "$build/"*\n');
    const result = check(['broken'], dir);
    assert.notEqual(result.status, 0);
    assert.match(result.stdout, /SC2164/);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
