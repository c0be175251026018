<#
.SYNOPSIS
  An upgrade of the running program, on real Windows: installs the older MSI, starts the
  installed program, installs the newer MSI over it while it runs, and checks that the
  installer closed the program through the Restart Manager, replaced it without asking for a
  reboot and started the new program again; then uninstalls. Every msiexec run writes its
  verbose log (/l*v) into LogFolder.

.PARAMETER Msi
  The older installer (tests/release/upgrade-pair's older.msi).
.PARAMETER NewerMsi
  The newer installer of the same product.
.PARAMETER NewerExe
  The program that the newer installer holds, to tell which one is installed and runs.
.PARAMETER LogFolder
  Where the msiexec logs go (made if missing).
.PARAMETER TimeoutSeconds
  How long each wait may take: for the window, for the end of the old program, for the new one.
.PARAMETER RunSeconds
  How long the program runs before the upgrade: Windows restarts a program registered with
  RegisterApplicationRestart only once it has run for 60 s.
#>
param(
  [Parameter(Mandatory)] [string] $Msi,
  [Parameter(Mandatory)] [string] $NewerMsi,
  [Parameter(Mandatory)] [string] $NewerExe,
  [Parameter(Mandatory)] [string] $LogFolder,
  [int] $TimeoutSeconds = 120,
  [int] $RunSeconds = 65
)

Set-StrictMode -Version Latest
$ErrorActionPreference = 'Stop'

$ERROR_SUCCESS = 0
$ERROR_SUCCESS_REBOOT_REQUIRED = 3010
$ERROR_SUCCESS_REBOOT_INITIATED = 1641

$local = [Environment]::GetFolderPath([Environment+SpecialFolder]::LocalApplicationData)
$programs = Join-Path $local 'Programs'
$folder = Join-Path $programs 'Velmora Switch'
$exe = Join-Path $folder 'velmora-switch.exe'
$menu = [Environment]::GetFolderPath([Environment+SpecialFolder]::Programs)
$shortcut = if ($menu) { Join-Path $menu 'Velmora Switch.lnk' } else { $null }
$hadPrograms = Test-Path -LiteralPath $programs
$null = New-Item -ItemType Directory -Force -Path $LogFolder
$LogFolder = (Resolve-Path -LiteralPath $LogFolder).Path
$started = [System.Collections.Generic.List[System.Diagnostics.Process]]::new()
$failures = 0

# Messages go to the host, so that a function's result stays its own.
function Report([bool] $ok, [string] $what, [string] $detail = '') {
  if ($ok) {
    Write-Host "ok: $what"
  } else {
    $script:failures++
    Write-Host "FAILED: $what$(if ($detail) { ": $detail" })"
  }
  return $ok
}

# msiexec without its UI, as an unattended upgrade runs; /qn lets the Restart Manager close
# and restart the program without asking.
function Invoke-Msiexec([string] $Action, [string] $Package, [string] $Log) {
  $path = Join-Path $LogFolder $Log
  $arguments = "$Action `"$((Resolve-Path -LiteralPath $Package).Path)`" /qn /l*v `"$path`""
  $process = Start-Process -FilePath 'msiexec.exe' -ArgumentList $arguments -Wait -PassThru
  return $process.ExitCode
}

function Wait-Until([scriptblock] $Condition, [int] $Seconds) {
  $deadline = [DateTime]::UtcNow.AddSeconds($Seconds)
  while ([DateTime]::UtcNow -lt $deadline) {
    if (& $Condition) { return $true }
    Start-Sleep -Milliseconds 250
  }
  return [bool](& $Condition)
}

function Get-InstalledProgram([DateTime] $After) {
  return @(Get-Process -Name 'velmora-switch' -ErrorAction SilentlyContinue | Where-Object {
      $_.Path -and ([System.IO.Path]::GetFullPath($_.Path) -ieq $exe) -and $_.StartTime -gt $After
    })
}

function Show-RestartManager([string] $Log) {
  # What the installer's Restart Manager session did, from the verbose log.
  Get-Content -LiteralPath (Join-Path $LogFolder $Log) -ErrorAction SilentlyContinue |
    Where-Object { $_ -match 'RESTART MANAGER|RmShutdown|RmRestart|ReplacedInUseFiles|FilesInUse' } |
    ForEach-Object { Write-Host "  log: $_" }
}

# Each step needs the one before; the first failure ends the run of steps.
function Test-Upgrade {
  $status = Invoke-Msiexec '/i' $Msi 'install.log'
  if (-not (Report ($status -eq $ERROR_SUCCESS -and (Test-Path -LiteralPath $exe)) 'install' "exit $status")) { return }

  $first = Start-Process -FilePath $exe -WorkingDirectory $folder -PassThru
  $null = $first.Handle  # kept, so that the exit status can be read once it ends
  $started.Add($first)
  $window = Wait-Until { $first.Refresh(); $first.HasExited -or $first.MainWindowHandle -ne [IntPtr]::Zero } $TimeoutSeconds
  if (-not (Report ($window -and -not $first.HasExited) 'the installed program runs with its window' `
        $(if ($first.HasExited) { "it ended with exit status $($first.ExitCode)" } else { "no window within $TimeoutSeconds s" }))) {
    return
  }
  Start-Sleep -Seconds $RunSeconds
  $first.Refresh()
  if (-not (Report (-not $first.HasExited) "the program still runs after $RunSeconds s")) { return }

  $upgradeStarted = Get-Date
  $status = Invoke-Msiexec '/i' $NewerMsi 'upgrade.log'
  Show-RestartManager 'upgrade.log'
  $reboot = $status -in @($ERROR_SUCCESS_REBOOT_REQUIRED, $ERROR_SUCCESS_REBOOT_INITIATED)
  $null = Report ($status -eq $ERROR_SUCCESS) 'the upgrade needs no reboot' `
    $(if ($reboot) { "exit ${status}: the old program was kept until a reboot" } else { "exit $status" })

  $ended = Wait-Until { $first.Refresh(); $first.HasExited } $TimeoutSeconds
  $null = Report $ended 'the installer closed the running program'

  $expected = (Get-FileHash -LiteralPath $NewerExe -Algorithm SHA256).Hash
  $installed = if (Test-Path -LiteralPath $exe) { (Get-FileHash -LiteralPath $exe -Algorithm SHA256).Hash } else { 'none' }
  $null = Report ($installed -eq $expected) 'the newer program is installed' "SHA-256 $installed, expected $expected"

  $restarted = Wait-Until { (Get-InstalledProgram $upgradeStarted).Count -gt 0 } $TimeoutSeconds
  foreach ($process in Get-InstalledProgram $upgradeStarted) { $started.Add($process) }
  $null = Report $restarted 'the installer started the new program again' "no velmora-switch.exe from $folder within $TimeoutSeconds s"
  foreach ($process in Get-InstalledProgram $upgradeStarted) {
    $process.Refresh()
    $null = Report (-not $process.HasExited) "the restarted program (process $($process.Id)) runs"
  }
}

try {
  Test-Upgrade
} finally {
  # The programs this run started or saw restarted: closed as a user would, then ended.
  foreach ($process in $started) {
    $process.Refresh()
    if (-not $process.HasExited) {
      $null = $process.CloseMainWindow()
      if (-not $process.WaitForExit(10000)) { Stop-Process -Id $process.Id -Force -ErrorAction SilentlyContinue }
    }
  }
  if (Test-Path -LiteralPath $exe) {
    $status = Invoke-Msiexec '/x' $NewerMsi 'uninstall.log'
    # Where the upgrade failed, the older product is the one installed.
    if (Test-Path -LiteralPath $exe) { $status = Invoke-Msiexec '/x' $Msi 'uninstall-older.log' }
    $null = Report ($status -eq $ERROR_SUCCESS) 'uninstall' "exit $status"
    $null = Report (-not (Test-Path -LiteralPath $folder)) 'the program folder is gone'
    if ($shortcut) { $null = Report (-not (Test-Path -LiteralPath $shortcut)) 'the Start-menu shortcut is gone' }
    if (-not $hadPrograms) {
      $null = Report (-not (Test-Path -LiteralPath $programs)) "$programs, made by the install, is gone"
    }
  }
}

if ($failures -ne 0) { exit 1 }
exit 0
