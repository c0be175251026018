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

// PowerShell 7 resolves absolute paths through its / drive, which it makes from the mounts the
// system lists: where / is not one of them (a chroot of a plain folder) it finds none of its own
// modules. The suites' run scripts bind it through tests/with-root-mount where they can.
export function rootIsMountPoint() {
  let table;
  try {
    table = fs.readFileSync('/proc/self/mountinfo', 'utf8');
  } catch {
    return true; // Without /proc nothing can be told.
  }
  return table.split('\n').some((line) => line.split(' ')[4] === '/');
}

const dotnetTool = path.join(os.homedir(), '.dotnet', 'tools', 'pwsh');
export const pwsh = onPath('pwsh') ?? (executable(dotnetTool) ? dotnetTool : null);
// For node:test's skip option: false, or why the tests cannot run. scripts/test counts skips
// whose reason starts "missing prerequisite:" and names them on its last line.
export const skipWithoutPwsh = !pwsh
  ? 'missing prerequisite: PowerShell 7 (pwsh), not on PATH or in ~/.dotnet/tools'
  : !rootIsMountPoint()
    ? 'missing prerequisite: / as a mount point, without which PowerShell 7 finds none of its modules (in a chroot, bind its folder onto itself first, or run the suite as root)'
    : false;
