# On real Windows: one window per user session, and an end of the session that closes it.
# Starts the program and waits for its window; minimizes it; a second start must end at once
# with status 0 and bring the first window back, restored; then the session's end as the
# Restart Manager sends it before an update (WM_QUERYENDSESSION, then WM_ENDSESSION, both with
# ENDSESSION_CLOSEAPP) must be agreed to and end the program promptly. Every process it starts
# is ended by its id whatever happens.
#
# Usage: session-check.ps1 -Program EXE [-TimeoutSeconds N]
# Exit status 0 when all holds, 1 otherwise (the reasons on the output).
param(
  [Parameter(Mandatory = $true)] [string] $Program,
  [int] $TimeoutSeconds = 60
)
$ErrorActionPreference = 'Stop'

Add-Type -Namespace VelmoraCheck -Name User32 -MemberDefinition @'
[DllImport("user32.dll", CharSet = CharSet.Unicode)]
public static extern IntPtr FindWindowExW(IntPtr parent, IntPtr after, string className, string title);
[DllImport("user32.dll")]
public static extern uint GetWindowThreadProcessId(IntPtr window, out uint process);
[DllImport("user32.dll")]
public static extern bool IsIconic(IntPtr window);
[DllImport("user32.dll")]
public static extern bool ShowWindow(IntPtr window, int command);
[DllImport("user32.dll")]
public static extern IntPtr SendMessageTimeoutW(IntPtr window, uint message, IntPtr wparam,
    IntPtr lparam, uint flags, uint timeout, out IntPtr result);
'@

$WindowClass = 'VelmoraSwitchMainWindow'
$SW_MINIMIZE = 6
$WM_QUERYENDSESSION = 0x0011
$WM_ENDSESSION = 0x0016
$ENDSESSION_CLOSEAPP = 1
$SMTO_ABORTIFHUNG = 2

$path = (Resolve-Path -LiteralPath $Program).Path
$problems = [Collections.Generic.List[string]]::new()
$processes = [Collections.Generic.List[Diagnostics.Process]]::new()

function Start-Program {
  $start = [Diagnostics.ProcessStartInfo]::new($path)
  $start.UseShellExecute = $false
  $process = [Diagnostics.Process]::Start($start)
  $processes.Add($process)
  return $process
}

# The main windows of the program's class that belong to the process.
function Find-Windows([int] $processId) {
  $found = @()
  $window = [IntPtr]::Zero
  while ($true) {
    $window = [VelmoraCheck.User32]::FindWindowExW([IntPtr]::Zero, $window, $WindowClass, $null)
    if ($window -eq [IntPtr]::Zero) { break }
    $owner = [uint32]0
    [void][VelmoraCheck.User32]::GetWindowThreadProcessId($window, [ref]$owner)
    if ($owner -eq $processId) { $found += $window }
  }
  return , $found
}

function Wait-Until([scriptblock] $condition, [int] $seconds) {
  $deadline = [DateTime]::UtcNow.AddSeconds($seconds)
  while ([DateTime]::UtcNow -lt $deadline) {
    if (& $condition) { return $true }
    Start-Sleep -Milliseconds 100
  }
  return (& $condition)
}

function Send([IntPtr] $window, [uint32] $message, [int] $wparam, [int] $lparam) {
  $result = [IntPtr]::Zero
  $sent = [VelmoraCheck.User32]::SendMessageTimeoutW($window, $message, [IntPtr]$wparam,
    [IntPtr]$lparam, $SMTO_ABORTIFHUNG, 5000, [ref]$result)
  if ($sent -eq [IntPtr]::Zero) { return $null }
  return $result.ToInt64()
}

try {
  $first = Start-Program
  Write-Output "started $path as process $($first.Id)"
  if (-not (Wait-Until { (Find-Windows $first.Id).Count -eq 1 -or $first.HasExited } $TimeoutSeconds) -or
      $first.HasExited) {
    $problems.Add("no window of the first start within $TimeoutSeconds s")
  } else {
    $window = (Find-Windows $first.Id)[0]
    [void][VelmoraCheck.User32]::ShowWindow($window, $SW_MINIMIZE)
    if (-not (Wait-Until { [VelmoraCheck.User32]::IsIconic($window) } 5)) {
      $problems.Add('the window could not be minimized')
    }

    $second = Start-Program
    if (-not $second.WaitForExit(10000)) {
      $problems.Add('the second start still runs after 10 s')
    } elseif ($second.ExitCode -ne 0) {
      $problems.Add("the second start ended with exit status $($second.ExitCode), expected 0")
    }
    if ((Find-Windows $second.Id).Count -ne 0) { $problems.Add('the second start showed a window') }
    if ($first.HasExited) { $problems.Add('the first start ended with the second') }
    if (-not (Wait-Until { -not [VelmoraCheck.User32]::IsIconic($window) } 5)) {
      $problems.Add('the first window was not restored by the second start')
    }

    $agreed = Send $window $WM_QUERYENDSESSION 0 $ENDSESSION_CLOSEAPP
    if ($agreed -ne 1) { $problems.Add("WM_QUERYENDSESSION answered $agreed, expected 1") }
    [void](Send $window $WM_ENDSESSION 1 $ENDSESSION_CLOSEAPP)
    if (-not $first.WaitForExit(10000)) {
      $problems.Add('still running 10 s after WM_ENDSESSION')
    } elseif ($first.ExitCode -ne 0) {
      $problems.Add("ended with exit status $($first.ExitCode) after WM_ENDSESSION, expected 0")
    }
  }
} finally {
  foreach ($process in $processes) {
    if (-not $process.HasExited) {
      Stop-Process -Id $process.Id -Force -ErrorAction SilentlyContinue
      [void]$process.WaitForExit(10000)
    }
  }
}

if ($problems.Count -ne 0) {
  $problems | ForEach-Object { Write-Output "FAILED: $_" }
  exit 1
}
Write-Output 'ok: one window per session, restored by a second start; closed at the end of the session'
exit 0
