
param([switch]$DryRun, [string]$InputFile)
# Moves the next boot, once, to the Linux entry of the firmware boot list; nothing else is touched.
# The override is the one-shot bootsequence of {fwbootmgr}, which the firmware uses up at the next start,
# so a failed attempt still boots Windows on the following restart.
$ErrorActionPreference = 'Stop'
$log = Join-Path $PSScriptRoot 'boot-switch.log'

function Log($m) {
    $t = (Get-Date).ToString('yyyy-MM-dd HH:mm:ss')
    Add-Content -Path $log -Value "$t  $m" -ErrorAction SilentlyContinue
}

try {
    if ($InputFile) {
        $raw = Get-Content -Raw -Path $InputFile
        Log "parsing fixture $InputFile"
    } else {
        $raw = & bcdedit /enum firmware 2>&1 | Out-String
        $listed = $LASTEXITCODE
        Log "bcdedit exit=$listed"
        # A failed listing is an error, not a list without a Linux entry.
        if ($listed -ne 0) { throw "bcdedit /enum exit=$listed" }
    }

    $entries = @()
    # An empty file reads as $null, which Split refuses: quoted, it is an empty listing, not an error.
    $blocks = [regex]::Split("$raw", "\r?\n\r?\n") | Where-Object { $_ -match 'identifier' }
    foreach ($block in $blocks) {
        $id = ''
        $desc = ''
        $hit = [regex]::Match($block, '(?m)^identifier\s+(\{[0-9a-fA-F\-]+\})')
        if ($hit.Success) { $id = $hit.Groups[1].Value }
        $hit = [regex]::Match($block, '(?m)^description\s+(.+)$')
        if ($hit.Success) { $desc = $hit.Groups[1].Value.Trim() }
        if ($id) {
            $entries += [pscustomobject]@{ Id = $id; Desc = $desc }
            Log "entry $id :: $desc"
        }
    }

    # Velmora itself first: the other words also match other systems and tools (an Ubuntu
    # listed earlier, "Search & Rescue", "Monarch Firmware Tool").
    $match = $entries | Where-Object { $_.Desc -match '(?i)velmora' } | Select-Object -First 1
    if (-not $match) {
        $match = $entries | Where-Object { $_.Desc -match '(?i)velmora|linux|grub|systemd|ubuntu|arch' } | Select-Object -First 1
    }
    if (-not $match) {
        Log "no Linux firmware entry found"
        Write-Output 'NOENTRY'
        exit 2
    }

    if ($DryRun) {
        Log "dry run: would boot $($match.Id) ($($match.Desc))"
        Write-Output $match.Id
        exit 0
    }

    Log "setting bootsequence to $($match.Id) ($($match.Desc))"
    & bcdedit /set '{fwbootmgr}' bootsequence $match.Id | Out-Null
    # A refused override must not restart the PC: it would only start Windows again.
    if ($LASTEXITCODE -ne 0) { throw "bcdedit /set exit=$LASTEXITCODE" }
    Log "rebooting in 8 seconds"
    & shutdown /r /t 8 /c "Restarting into Velmora"
    # Likewise a restart that was never scheduled must not be reported as one.
    if ($LASTEXITCODE -ne 0) { throw "shutdown exit=$LASTEXITCODE" }
    exit 0
} catch {
    Log "ERROR: $($_.Exception.Message)"
    Write-Output "ERROR"
    exit 1
}
