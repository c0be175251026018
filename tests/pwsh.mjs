// Finds the programs that the script tests run: PowerShell 7 on PATH or as the .NET tool.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export function executable(file) {
  try {
    fs.accessSync(file, fs.constants.X_OK);
    return fs.statSync(file).isFile();
  } catch {
    return false;
  }
}

// The first PATH entry holding an executable file of that name, or null.
export function onPath(name) {
  for (const dir of (process.env.PATH ?? '').split(path.delimiter)) {
    if (dir && executable(path.join(dir, name))) return path.join(dir, name);
  }
  return null;
}

const dotnetTool = path.join(os.homedir(), '.dotnet', 'tools', 'pwsh');
export const pwsh = onPath('pwsh') ?? (executable(dotnetTool) ? dotnetTool : null);
// For node:test's skip option: false, or why the tests cannot run. scripts/test counts skips
// whose reason starts "missing prerequisite:" and names them on its last line.
export const skipWithoutPwsh = pwsh ? false : 'missing prerequisite: PowerShell 7 (pwsh), not on PATH or in ~/.dotnet/tools';
