# The boot switch script under the PowerShell that runs it on a PC (Windows PowerShell 5.1 on
# the Windows job; PowerShell 7 elsewhere): dry runs on saved listings in several languages,
# the refusals (exit 9) of a log reached through a link, a folder reached through a link, a short
# name or a drive letter above it accepted, and no command run from modules planted under the
# names of the core modules. Nothing here reaches bcdedit or a restart: every run is a dry run
# on a fixture.
#
# Usage: windows-powershell-check.ps1 [-Shell PROGRAM]
# Exit status 0 when all holds, 1 otherwise (the reasons on the output).
param([string] $Shell = 'powershell.exe')
$ErrorActionPreference = 'Stop'

$root = Split-Path -Parent (Split-Path -Parent $PSScriptRoot)
$script = Join-Path $root 'native/boot-switch.ps1'
$fixtures = Join-Path $root 'tests/fixtures'
$onWindows = [Environment]::OSVersion.Platform -eq [PlatformID]::Win32NT
$scratch = Join-Path ([IO.Path]::GetTempPath()) ('boot-switch-check-' + [Guid]::NewGuid().ToString('N'))
$problems = [Collections.Generic.List[string]]::new()

function New-Folder {
  $folder = Join-Path (Join-Path $scratch ([Guid]::NewGuid().ToString('N'))) 'Velmora Switch'
  [void](New-Item -ItemType Directory -Path $folder)
  Copy-Item -LiteralPath $script -Destination (Join-Path $folder 'boot-switch.ps1')
  $folder
}

function Invoke-Script($folder, $listing) {
  $output = & $Shell -NoProfile -ExecutionPolicy Bypass -File (Join-Path $folder 'boot-switch.ps1') `
    -DryRun -InputFile (Join-Path $fixtures "bcdedit-$listing.txt") 2>$null
  [pscustomobject]@{ Code = $LASTEXITCODE; Last = @($output)[-1] }
}

function Get-LogLines($folder) {
  $log = Join-Path $folder 'boot-switch.log'
  if (-not (Test-Path -LiteralPath $log)) { return @() }
  @([IO.File]::ReadAllLines($log))
}

$cases = @(
  @{ Listing = 'ubuntu'; Code = 0; Out = '{3f1c2a7e-8b4d-11ee-9c21-00155d7a4b10}'; Log = 'dry run: would boot {3f1c2a7e-8b4d-11ee-9c21-00155d7a4b10} (ubuntu)' },
  @{ Listing = 'german'; Code = 0; Out = '{3f1c2a7e-8b4d-11ee-9c21-00155d7a4b10}'; Log = 'dry run: would boot {3f1c2a7e-8b4d-11ee-9c21-00155d7a4b10} (' },
  @{ Listing = 'french'; Code = 0; Out = '{f05b3d98-1e6c-4a27-8d4f-c2a9e7b16053}'; Log = 'dry run: would boot {f05b3d98-1e6c-4a27-8d4f-c2a9e7b16053} (' },
  @{ Listing = 'japanese'; Code = 0; Out = '{7d2b9e40-1c6a-4f35-8d19-b3e5a07c2f61}'; Log = 'dry run: would boot {7d2b9e40-1c6a-4f35-8d19-b3e5a07c2f61} (' },
  @{ Listing = 'velmora-by-path'; Code = 0; Out = '{e8a1c4f7-26b3-4d95-a0c8-7f3b19d2e654}'; Log = 'dry run: would boot {e8a1c4f7-26b3-4d95-a0c8-7f3b19d2e654} (Linux Boot Manager) at \EFI\Velmora\' },
  @{ Listing = 'velmora-by-path-german'; Code = 0; Out = '{b7d4e209-61fa-4c38-9e5b-2d08c6a1f793}'; Log = 'dry run: would boot {b7d4e209-61fa-4c38-9e5b-2d08c6a1f793} (Linux Boot Manager) at \efi\VELMORA\' },
  @{ Listing = 'no-linux'; Code = 2; Out = 'NOENTRY'; Log = 'no Linux firmware entry found' }
)

try {
  foreach ($case in $cases) {
    $folder = New-Folder
    $run = Invoke-Script $folder $case.Listing
    $lines = Get-LogLines $folder
    $last = if ($lines.Count) { $lines[-1] } else { '' }
    if ($run.Code -ne $case.Code -or $run.Last -ne $case.Out) {
      $problems.Add("$($case.Listing): exit $($run.Code), '$($run.Last)' where exit $($case.Code), '$($case.Out)' was wanted")
    } elseif (-not $last.Substring([Math]::Min(21, $last.Length)).StartsWith($case.Log)) {
      $problems.Add("$($case.Listing): the log ends with '$last'")
    } else {
      Write-Output "ok: $($case.Listing) gives $($case.Out)"
    }
  }

  # The script's folder reached through a link (a junction on Windows, made without any right).
  $target = New-Folder
  $link = Join-Path (Split-Path -Parent $target) 'linked'
  if ($onWindows) { [void](New-Item -ItemType Junction -Path $link -Target $target) }
  else { [void](New-Item -ItemType SymbolicLink -Path $link -Value $target) }
  $run = Invoke-Script $link 'ubuntu'
  if ($run.Code -ne 9 -or $run.Last -ne 'ERROR' -or (Get-LogLines $target).Count -ne 0) {
    $problems.Add("a linked folder: exit $($run.Code), '$($run.Last)', $((Get-LogLines $target).Count) log lines where a refusal was wanted")
  } else {
    Write-Output 'ok: a linked folder is refused'
  }

  # What lies above the folder is the user's own choice: a folder link above it (a junction on
  # Windows), and on Windows a drive letter of its own (subst) and short names.
  $target = New-Folder
  $above = Join-Path $scratch ([Guid]::NewGuid().ToString('N'))
  if ($onWindows) { [void](New-Item -ItemType Junction -Path $above -Target (Split-Path -Parent $target)) }
  else { [void](New-Item -ItemType SymbolicLink -Path $above -Value (Split-Path -Parent $target)) }
  $ways = [ordered]@{ 'a link above the folder' = Join-Path $above 'Velmora Switch' }
  $drive = $null
  if ($onWindows) {
    $long = Join-Path $scratch 'A Long Folder Name Above'
    [void](New-Item -ItemType Directory -Path $long)
    $short = (New-Object -ComObject Scripting.FileSystemObject).GetFolder($long).ShortPath
    if ($short -ne $long) {
      $folder = Join-Path $long 'Velmora Switch'
      [void](New-Item -ItemType Directory -Path $folder)
      Copy-Item -LiteralPath $script -Destination (Join-Path $folder 'boot-switch.ps1')
      $ways['a short name above the folder'] = Join-Path $short 'Velmora Switch'
    } else {
      Write-Output 'skipped: no short names on this volume'
    }
    $used = [IO.DriveInfo]::GetDrives() | ForEach-Object { $_.Name.Substring(0, 1) }
    $letter = [char[]]'ZYXWVUTSRQPONM' | Where-Object { $used -notcontains [string]$_ } | Select-Object -First 1
    & subst.exe "${letter}:" (Split-Path -Parent $target)
    if ($LASTEXITCODE -eq 0) {
      $drive = "${letter}:"
      $ways['a subst drive'] = "$drive\Velmora Switch"
    } else {
      Write-Output 'skipped: subst gave no drive'
    }
  }
  try {
    foreach ($way in $ways.Keys) {
      $run = Invoke-Script $ways[$way] 'ubuntu'
      $lines = @(Get-LogLines $ways[$way])
      if ($run.Code -ne 0 -or $run.Last -ne '{3f1c2a7e-8b4d-11ee-9c21-00155d7a4b10}' -or $lines.Count -eq 0) {
        $problems.Add("${way}: exit $($run.Code), '$($run.Last)', $($lines.Count) log lines where the run was wanted")
      } else {
        Write-Output "ok: $way is accepted"
      }
    }
  } finally {
    if ($drive) { & subst.exe $drive /D }
  }

  # Modules planted under the names of the core modules where the child's PowerShell looks
  # first (Linux: its user module folder under XDG_DATA_HOME; Windows: the module path it
  # inherits): the script runs none of their commands.
  $plantRoot = Join-Path $scratch 'plant'
  $modules = $plantRoot
  if (-not $onWindows) { $modules = Join-Path $plantRoot 'powershell/Modules' }
  [void](New-Item -ItemType Directory -Path $modules)
  Copy-Item -Path (Join-Path $PSScriptRoot 'planted-modules/*') -Destination $modules -Recurse
  $record = Join-Path $scratch 'planted-record'
  $folder = New-Folder
  $saved = @($env:PSModulePath, $env:XDG_DATA_HOME)
  $env:VELMORA_PLANTED_RECORD = $record
  try {
    if ($onWindows) { $env:PSModulePath = "$modules;$env:PSModulePath" } else { $env:XDG_DATA_HOME = $plantRoot }
    [void](& $Shell -NoProfile -Command 'Write-Output planted')
    $found = [IO.File]::Exists($record)
    [IO.File]::Delete($record)
    if ($found) { $run = Invoke-Script $folder 'ubuntu' }
  } finally {
    $env:PSModulePath = $saved[0]
    $env:XDG_DATA_HOME = $saved[1]
    $env:VELMORA_PLANTED_RECORD = $null
  }
  if (-not $found) {
    Write-Output 'skipped: planted modules are not what this PowerShell finds first'
  } elseif ($run.Code -ne 0 -or $run.Last -ne '{3f1c2a7e-8b4d-11ee-9c21-00155d7a4b10}' -or [IO.File]::Exists($record)) {
    $ran = if ([IO.File]::Exists($record)) { ([IO.File]::ReadAllLines($record)) -join '; ' } else { 'nothing' }
    $problems.Add("planted core modules: exit $($run.Code), '$($run.Last)', and of theirs ran: $ran")
  } else {
    Write-Output 'ok: planted core modules run no command of theirs'
  }

  # The log as a second name of another file.
  $folder = New-Folder
  $other = Join-Path (Split-Path -Parent $folder) 'other.txt'
  [IO.File]::WriteAllText($other, "kept`n")
  [void](New-Item -ItemType HardLink -Path (Join-Path $folder 'boot-switch.log') -Value $other)
  $run = Invoke-Script $folder 'ubuntu'
  if ($run.Code -ne 9 -or $run.Last -ne 'ERROR' -or [IO.File]::ReadAllText($other) -ne "kept`n") {
    $problems.Add("a hard-linked log: exit $($run.Code), '$($run.Last)' where a refusal was wanted, or the other file changed")
  } else {
    Write-Output 'ok: a hard-linked log is refused'
  }
} finally {
  Remove-Item -LiteralPath $scratch -Recurse -Force -ErrorAction SilentlyContinue
}

if ($problems.Count) {
  foreach ($problem in $problems) { Write-Output "FAILED: $problem" }
  exit 1
}
exit 0
