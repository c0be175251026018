# Put before the elevation command when it runs in PowerShell 7 on Linux: a Start-Process that
# records how it was called, one item a line (FilePath, Verb, WindowStyle, PassThru, then the
# -ArgumentList elements), into $env:VELMORA_START_PROCESS_RECORD, and then hands over to the
# real cmdlet without -Verb and -WindowStyle, which exist only on Windows. The real cmdlet
# joins the elements with blanks, as on Windows, and .NET splits that line by the Windows rules.
# With $env:VELMORA_DECLINE set, it fails the way the real cmdlet does when the elevation
# prompt is declined: an InvalidOperationException around the Win32Exception of
# ERROR_CANCELLED (1223), 'terminating' as an error that ends the statement (what Start-Process
# raises), 'non-terminating' as a written error. With $env:VELMORA_START_ERROR set to a Win32
# error code, it fails in the same way with that error instead, as for a program not found.
# With $env:VELMORA_SWAP_WITH set, it first copies that file over $env:VELMORA_SWAP_TO, as any
# process of the user can while the prompt is open.
# With $env:VELMORA_NO_EXIT_CODE set, it waits for the process itself and hands back one whose
# exit code cannot be read, as a process object without the right to query it gives.
# It runs in the outer command, which has no module of its own but Microsoft.PowerShell.Management
# (taken from the system's folder), so it uses nothing else; the real cmdlet is called by that
# module's name, which a module planted under that name would answer if the command let it.
$PSStyle.OutputRendering = 'PlainText'
function Start-Process {
  [CmdletBinding()]
  param([string]$FilePath, [string[]]$ArgumentList, [string]$Verb, [switch]$PassThru,
    [string]$WindowStyle)
  $record = [string[]]@($FilePath, $Verb, $WindowStyle, $PassThru.IsPresent) + $ArgumentList
  [System.IO.File]::WriteAllLines($env:VELMORA_START_PROCESS_RECORD, $record)
  $code = if ($env:VELMORA_DECLINE) { 1223 } elseif ($env:VELMORA_START_ERROR) { [int]$env:VELMORA_START_ERROR } else { 0 }
  if ($code -ne 0) {
    $inner = [System.ComponentModel.Win32Exception]::new($code)
    $failed = [System.Management.Automation.ErrorRecord]::new(
      [System.InvalidOperationException]::new(
        "This command cannot be run due to the error: $($inner.Message)", $inner),
      'InvalidOperationException', 'InvalidOperation', $null)
    if ($env:VELMORA_DECLINE -eq 'non-terminating') {
      $PSCmdlet.WriteError($failed)
      return
    }
    $PSCmdlet.ThrowTerminatingError($failed)
  }
  if ($env:VELMORA_SWAP_WITH) {
    [System.IO.File]::Copy($env:VELMORA_SWAP_WITH, $env:VELMORA_SWAP_TO, $true)
  }
  $started = Microsoft.PowerShell.Management\Start-Process -FilePath $FilePath `
    -ArgumentList $ArgumentList -PassThru:$PassThru
  if ($env:VELMORA_NO_EXIT_CODE) {
    $started.WaitForExit()
    $unreadable = [System.Diagnostics.Process]::new()
    $unreadable.PSObject.Methods.Add([System.Management.Automation.PSScriptMethod]::new('WaitForExit', {}))
    return $unreadable
  }
  $started
}
