# Planted in the user's module folder under the name of a core module, as any program of the user
# can: loading it, and each command in it, appends a line to $env:VELMORA_PLANTED_RECORD.
$record = [Environment]::GetEnvironmentVariable('VELMORA_PLANTED_RECORD')
[IO.File]::AppendAllText($record, "Microsoft.PowerShell.Security loaded by $PID`n")
function ConvertFrom-SecureString { [IO.File]::AppendAllText($record, "Microsoft.PowerShell.Security\ConvertFrom-SecureString ran in $PID`n") }
function ConvertTo-SecureString { [IO.File]::AppendAllText($record, "Microsoft.PowerShell.Security\ConvertTo-SecureString ran in $PID`n") }
function Get-Acl { [IO.File]::AppendAllText($record, "Microsoft.PowerShell.Security\Get-Acl ran in $PID`n") }
function Get-AuthenticodeSignature { [IO.File]::AppendAllText($record, "Microsoft.PowerShell.Security\Get-AuthenticodeSignature ran in $PID`n") }
function Get-CmsMessage { [IO.File]::AppendAllText($record, "Microsoft.PowerShell.Security\Get-CmsMessage ran in $PID`n") }
function Get-Credential { [IO.File]::AppendAllText($record, "Microsoft.PowerShell.Security\Get-Credential ran in $PID`n") }
function Get-ExecutionPolicy { [IO.File]::AppendAllText($record, "Microsoft.PowerShell.Security\Get-ExecutionPolicy ran in $PID`n") }
function Get-PfxCertificate { [IO.File]::AppendAllText($record, "Microsoft.PowerShell.Security\Get-PfxCertificate ran in $PID`n") }
function New-FileCatalog { [IO.File]::AppendAllText($record, "Microsoft.PowerShell.Security\New-FileCatalog ran in $PID`n") }
function Protect-CmsMessage { [IO.File]::AppendAllText($record, "Microsoft.PowerShell.Security\Protect-CmsMessage ran in $PID`n") }
function Set-Acl { [IO.File]::AppendAllText($record, "Microsoft.PowerShell.Security\Set-Acl ran in $PID`n") }
function Set-AuthenticodeSignature { [IO.File]::AppendAllText($record, "Microsoft.PowerShell.Security\Set-AuthenticodeSignature ran in $PID`n") }
function Set-ExecutionPolicy { [IO.File]::AppendAllText($record, "Microsoft.PowerShell.Security\Set-ExecutionPolicy ran in $PID`n") }
function Test-FileCatalog { [IO.File]::AppendAllText($record, "Microsoft.PowerShell.Security\Test-FileCatalog ran in $PID`n") }
function Unprotect-CmsMessage { [IO.File]::AppendAllText($record, "Microsoft.PowerShell.Security\Unprotect-CmsMessage ran in $PID`n") }
