# The boot switch script under the PowerShell that runs it on a PC (Windows PowerShell 5.1 on
# the Windows job; PowerShell 7 elsewhere): dry runs on saved listings in several languages,
# and the refusals (exit 9) of a log reached through a link. Nothing here reaches bcdedit or a
# restart: every run is a dry run on a fixture.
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
