// scripts/setup's groups, read from its `declare -A groups=(...)`: group name -> packages.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');

export function setupGroups(text = fs.readFileSync(path.join(root, 'scripts', 'setup'), 'utf8')) {
  const block = text.match(/declare -A groups=\(\n([\s\S]*?)\n\)/);
  assert.ok(block, 'scripts/setup has no `declare -A groups=(...)`');
  const groups = {};
  for (const [, name, list] of block[1].matchAll(/\[(\w+)\]="([^"]*)"/g)) groups[name] = list.split(/\s+/).filter(Boolean);
  return groups;
}
