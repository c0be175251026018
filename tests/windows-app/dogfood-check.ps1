# Starts the program in dogfood mode, waits for its probe report and checks it: the page had
# its 580 x 560 CSS pixels and saw no error. The program is ended by its process id whatever
# happens: asked to close its window first, ended outright when it does not.
#
# Usage: dogfood-check.ps1 -Program EXE [-TimeoutSeconds N] [-Folder DIR]
# Exit status 0 when the report is as it should be, 1 otherwise (the reasons on the output).
param(
  [Parameter(Mandatory = $true)] [string] $Program,
  [int] $TimeoutSeconds = 120,
  # The dogfood folder; a new one under the temporary folder when not given.
  [string] $Folder = ''
)
$ErrorActionPreference = 'Stop'

if (-not $Folder) {
  $Folder = Join-Path ([IO.Path]::GetTempPath()) ('velmora-dogfood-' + [guid]::NewGuid().ToString('N'))
}
New-Item -ItemType Directory -Force -Path $Folder | Out-Null
$report = Join-Path $Folder 'probe.json'

$start = [Diagnostics.ProcessStartInfo]::new((Resolve-Path -LiteralPath $Program).Path)
$start.ArgumentList.Add("--dogfood=$Folder")
$start.UseShellExecute = $false
$process = [Diagnostics.Process]::Start($start)
Write-Output "started $Program as process $($process.Id), dogfood folder $Folder"

function Stop-Program {
  if ($process.HasExited) { return }
  if ($process.CloseMainWindow() -and $process.WaitForExit(10000)) { return }
  Stop-Process -Id $process.Id -Force -ErrorAction SilentlyContinue
  $process.WaitForExit(10000) | Out-Null
}

$problems = [Collections.Generic.List[string]]::new()
$probe = $null
try {
  # The page writes the report about 1.2 s after it loaded; a first start of the web view
  # takes longer. A report is read once it is whole JSON.
  $deadline = [DateTime]::UtcNow.AddSeconds($TimeoutSeconds)
  while ($null -eq $probe) {
    if (Test-Path -LiteralPath $report) {
      try { $probe = Get-Content -Raw -LiteralPath $report | ConvertFrom-Json } catch { $probe = $null }
    }
    if ($null -ne $probe) { break }
    if ($process.HasExited) {
      $problems.Add("the program ended with exit status $($process.ExitCode) before its probe report")
      break
    }
    if ([DateTime]::UtcNow -gt $deadline) {
      $problems.Add("no probe report within $TimeoutSeconds s")
      break
    }
    Start-Sleep -Milliseconds 250
  }
} finally {
  Stop-Program
}

if ($null -ne $probe) {
  $members = $probe.PSObject.Properties.Name
  if ($members -notcontains 'viewport' -or $members -notcontains 'errors') {
    $problems.Add("the report has no viewport or no errors member: $($members -join ', ')")
  } else {
    $w = $probe.viewport.w
    $h = $probe.viewport.h
    if ($w -ne 580 -or $h -ne 560) { $problems.Add("viewport ${w} x ${h}, expected 580 x 560") }
    $errors = @($probe.errors)
    if ($errors.Count -ne 0) { $problems.Add("page errors: $($errors -join ' | ')") }
  }
  if ($members -contains 'harness_error') { $problems.Add("the probe failed: $($probe.harness_error)") }
  Write-Output (Get-Content -Raw -LiteralPath $report)
}

if ($problems.Count -ne 0) {
  $problems | ForEach-Object { Write-Output "FAILED: $_" }
  exit 1
}
Write-Output 'ok: viewport 580 x 560, no page errors'
exit 0
