
param([switch]$DryRun, [string]$InputFile, [switch]$Clear)
# Moves the next boot, once, to the Linux entry of the firmware boot list; nothing else is touched.
# The override is the one-shot bootsequence of {fwbootmgr}, which the firmware uses up at the next start,
# so a failed attempt still boots Windows on the following restart.
$ErrorActionPreference = 'Stop'
# Written for Windows PowerShell 5.1 (.NET Framework), which runs it on the PC.

# Commands come only from the system's own modules, loaded from where PowerShell itself lies:
# the user's module folder comes first in the module path, any program of the user can write
# there, and a module put there under a core module's name would run here as administrator.
$PSModuleAutoLoadingPreference = 'None'
foreach ($module in 'Microsoft.PowerShell.Utility', 'Microsoft.PowerShell.Management') {
    Import-Module -Name ([System.IO.Path]::Combine($PSHOME, 'Modules', $module, "$module.psd1"))
}

$logName = 'boot-switch.log'
# The log keeps its newest bytes; a value in it is cut to this many characters.
$logLimit = 1048576
$valueLimit = 256
$onWindows = [Environment]::OSVersion.Platform -eq [PlatformID]::Win32NT
# Exit codes: 0 done (the restart accepted by Windows, the entry found on a dry run, the choice
# taken back with -Clear); 1 an error, whose reason goes to last-run.json beside the log; 2 no
# Linux entry; Windows refused the restart and the one-time boot choice was taken back: 4
# another user is signed in, 5 another restart or shutdown is under way, 6 any other refusal
# (its code in last-run.json); 7 the restart did not happen and the choice could not be taken
# back; 9 the log or its folder is not safe to write, nothing done. (3 and 8 belong to the
# commands that start the script: changed before it could run, the prompt declined.)
$resultName = 'last-run.json'
# When this script set the one-time boot choice, and to which entry: the program shows it as
# pending until Windows starts again.
$recordName = 'boot-choice.json'

# One write per run: the lines wait here.
$lines = [System.Collections.Generic.List[string]]::new()
# The invariant culture: another calendar or time separator would change the stamps' form.
$invariant = [Globalization.CultureInfo]::InvariantCulture
function Log($m) {
    $lines.Add([DateTime]::Now.ToString('yyyy-MM-dd HH:mm:ss', $invariant) + '  ' + $m)
}

# Firmware descriptions and paths are outside text: a control or separator character in one
# could forge a line or drive the terminal that shows the log.
$unsafe = [regex]'[\x00-\x1F\x7F-\x9F\u2028\u2029]'
$escape = [System.Text.RegularExpressions.MatchEvaluator] {
    param($hit)
    $c = [int]$hit.Value[0]
    if ($c -lt 0x100) { '\x{0:X2}' -f $c } else { '\u{0:X4}' -f $c }
}
function Show($value) {
    $text = [string]$value
    $cut = $text.Length -gt $valueLimit
    if ($cut) {
        $end = $valueLimit
        if ([char]::IsHighSurrogate($text[$end - 1])) { $end-- }
        $text = $text.Substring(0, $end)
    }
    if ($unsafe.IsMatch($text)) { $text = $unsafe.Replace($text, $escape) }
    if ($cut) { $text += [char]0x2026 }
    $text
}

# Calls into the system are made without a compiler: Add-Type would compile through the user's
# TEMP folder, where any process of the user could swap the assembly before this one loads it.
function New-NativeType($name, $charSet, $methods) {
    $assembly = [System.Reflection.Emit.AssemblyBuilder]::DefineDynamicAssembly(
        [System.Reflection.AssemblyName]::new($name), [System.Reflection.Emit.AssemblyBuilderAccess]::Run)
    $type = $assembly.DefineDynamicModule($name).DefineType($name, 'Public, Abstract, Sealed')
    foreach ($m in $methods) {
        $method = $type.DefinePInvokeMethod($m[1], $m[0], 'Public, Static, PinvokeImpl',
            [System.Reflection.CallingConventions]::Standard, $m[2], [type[]]$m[3],
            [System.Runtime.InteropServices.CallingConvention]::Winapi, $charSet)
        $method.SetImplementationFlags('PreserveSig')
    }
    $type.CreateType()
}

$handleType = [Microsoft.Win32.SafeHandles.SafeFileHandle]

# The log is opened first and the opened handles are checked, so that nothing can be swapped in
# between. The folder is opened itself, never through a link at its place, and pinned (Windows:
# no one may rename it while it is open); what lies above it (a moved profile, a junction, a
# subst drive, a short name) is the user's own choice. The folder must be no link, be owned by
# the user or the system, and let nobody else change what it holds; the file must be a plain
# file with one name, in that folder by the final paths of both handles. Anything else refuses
# the run. A log that merely cannot be opened is left out, as before.
function Open-Log($folder) {
    $folder = [System.IO.Path]::GetFullPath($folder)
    if ($onWindows) { $os = Get-WindowsFiles; $folder = $folder.TrimEnd('\') } else { $os = Get-PosixFiles; $folder = $folder.TrimEnd('/') }
    $dir = & $os.OpenFolder $folder
    try {
        $facts = & $os.Facts $dir
        $refused = Get-FolderVerdict $facts.Attributes $facts.Owner $facts.Grants
        if ($refused) { throw "$folder $refused" }
        $log = [pscustomobject]@{ Folder = $dir; Path = $folder; Files = $os; Stream = $null }
        $log.Stream = Open-Beside $log $logName
        $log
    } catch {
        $dir.Dispose()
        throw
    }
}

# The verdict on the log's folder from what its handle shows, or $null when it may hold the
# log: its attributes (FILE_ATTRIBUTE_*), who owns it ('user', 'administrators', 'system',
# 'owner' for a stand-in of the owner, 'other') and the access-allowed entries of its DACL
# ($null: no DACL, so everyone may do anything). Administrators own what an elevated run of
# the user makes. The entries count also where they apply only to what is made inside.
function Get-FolderVerdict($attributes, $owner, $grants) {
    # FILE_ATTRIBUTE_REPARSE_POINT, FILE_ATTRIBUTE_DIRECTORY
    if ($attributes -band 0x400) { return 'is a link or reparse point' }
    if (-not ($attributes -band 0x10)) { return 'is no folder' }
    if ($owner -ne 'user' -and $owner -ne 'administrators' -and $owner -ne 'system') { return 'belongs to another user' }
    if ($null -eq $grants) { return 'can be changed by other users' }
    # Adding, deleting, renaming or changing anything in it, or who may: FILE_ADD_FILE,
    # FILE_ADD_SUBDIRECTORY, FILE_WRITE_EA, FILE_DELETE_CHILD, FILE_WRITE_ATTRIBUTES, DELETE,
    # WRITE_DAC, WRITE_OWNER, GENERIC_ALL, GENERIC_WRITE.
    foreach ($grant in $grants) {
        if ($grant.To -eq 'other' -and ($grant.Mask -band 0x500D0156)) { return 'can be changed by other users' }
    }
    $null
}

# Who a SID is, from its bytes at $at, beside the current user's SID.
function Get-SidKind([byte[]]$bytes, [int]$at, [byte[]]$user) {
    $length = 8 + 4 * $bytes[$at + 1]
    $sid = [System.BitConverter]::ToString($bytes, $at, [Math]::Min($length, $bytes.Length - $at))
    switch ($sid) {
        ([System.BitConverter]::ToString($user)) { return 'user' }
        '01-02-00-00-00-00-00-05-20-00-00-00-20-02-00-00' { return 'administrators' }
        '01-01-00-00-00-00-00-05-12-00-00-00' { return 'system' }
        # CREATOR OWNER, OWNER RIGHTS
        '01-01-00-00-00-00-00-03-00-00-00-00' { return 'owner' }
        '01-01-00-00-00-00-00-03-04-00-00-00' { return 'owner' }
    }
    'other'
}

# The access-allowed entries of a DACL in its binary form. Only the plain and the conditional
# kind hold their SID right after the mask; whom another kind grants to is not read, so it
# counts as anybody. A list cut short counts as anybody given everything.
function Get-Grants([byte[]]$acl, [byte[]]$user) {
    $grants = [System.Collections.Generic.List[object]]::new()
    $count = [System.BitConverter]::ToUInt16($acl, 4)
    $at = 8
    for ($i = 0; $i -lt $count; $i++) {
        if ($at + 8 -gt $acl.Length) { $grants.Add([pscustomobject]@{ To = 'other'; Mask = 0x10000000 }); break }
        $type = $acl[$at]
        $size = [System.BitConverter]::ToUInt16($acl, $at + 2)
        $mask = [System.BitConverter]::ToUInt32($acl, $at + 4)
        # ACCESS_DENIED, ACCESS_DENIED_OBJECT, ACCESS_DENIED_CALLBACK, ACCESS_DENIED_CALLBACK_OBJECT
        if (@(1, 6, 10, 12) -notcontains $type) {
            $to = 'other'
            # ACCESS_ALLOWED, ACCESS_ALLOWED_CALLBACK
            if (($type -eq 0 -or $type -eq 9) -and $size -ge 16) { $to = Get-SidKind $acl ($at + 8) $user }
            $grants.Add([pscustomobject]@{ To = $to; Mask = $mask })
        }
        if ($size -lt 8) { $grants.Add([pscustomobject]@{ To = 'other'; Mask = 0x10000000 }); break }
        $at += $size
    }
    , $grants
}

# A file in the log's pinned folder, opened and checked as the log is; $null when it merely
# cannot be opened.
function Open-Beside($log, $name) {
    $os = $log.Files
    $path = $log.Path + $os.Separator + $name
    $file = & $os.OpenFile $log.Folder $path $name
    if ($file.IsInvalid) {
        $file.Dispose()
        if (& $os.IsLink $log.Folder $path $name) { throw "$path is a link or reparse point" }
        return $null
    }
    try {
        & $os.CheckFile $file $path
        $real = & $os.FinalPath $file
        $inside = (& $os.FinalPath $log.Folder).TrimEnd($os.Separator) + $os.Separator + $name
        if (-not (& $os.Same $real $inside)) { throw "$path leads to $real" }
        [System.IO.FileStream]::new($file, [System.IO.FileAccess]::ReadWrite)
    } catch {
        $file.Dispose()
        throw
    }
}

# The whole of a file beside the log, in place of what it held.
function Write-Beside($log, $name, $text) {
    if ($null -eq $log) { throw "no folder to write $name in" }
    $stream = Open-Beside $log $name
    if ($null -eq $stream) { throw "cannot open $name" }
    try {
        $bytes = [System.Text.UTF8Encoding]::new($false).GetBytes($text)
        $stream.SetLength(0)
        $stream.Write($bytes, 0, $bytes.Length)
        $stream.Flush()
    } finally {
        $stream.Dispose()
    }
}

function Remove-Beside($log, $name) {
    if ($null -eq $log) { throw "no folder to remove $name from" }
    & $log.Files.Remove $log.Folder ($log.Path + $log.Files.Separator + $name) $name
}

# A JSON string of a value that Show has made safe: only the quote and the backslash are left
# to escape.
function JsonText($shown) {
    '"' + ([string]$shown).Replace('\', '\\').Replace('"', '\"') + '"'
}

# The closures below see only what they capture: a local copy of what they need.
function Get-WindowsFiles {
    $k32 = New-NativeType 'VelmoraBootSwitch.Files' ([System.Runtime.InteropServices.CharSet]::Unicode) @(
        @('kernel32.dll', 'CreateFileW', $handleType,
            @([string], [uint32], [uint32], [IntPtr], [uint32], [uint32], [IntPtr])),
        @('kernel32.dll', 'GetFileInformationByHandle', [bool], @($handleType, [byte[]])),
        @('kernel32.dll', 'GetFinalPathNameByHandleW', [uint32], @($handleType, [byte[]], [uint32], [uint32])),
        @('advapi32.dll', 'GetSecurityInfo', [uint32],
            @($handleType, [uint32], [uint32], [IntPtr].MakeByRefType(), [IntPtr].MakeByRefType(),
                [IntPtr].MakeByRefType(), [IntPtr].MakeByRefType(), [IntPtr].MakeByRefType())),
        @('advapi32.dll', 'GetLengthSid', [uint32], @([IntPtr])),
        @('kernel32.dll', 'LocalFree', [IntPtr], @([IntPtr])))
    $reparse = 0x400
    $directory = 0x10
    $openReparsePoint = 0x00200000
    # BY_HANDLE_FILE_INFORMATION: the attributes at 0, the number of names at 40.
    $info = [byte[]]::new(52)
    $sidKind = ${function:Get-SidKind}
    $grantsOf = ${function:Get-Grants}
    $who = [System.Security.Principal.WindowsIdentity]::GetCurrent().User
    $user = [byte[]]::new($who.BinaryLength)
    $who.GetBinaryForm($user, 0)
    @{
        Separator = '\'
        Same = { param($a, $b) [string]::Equals($a, $b, [StringComparison]::OrdinalIgnoreCase) }
        # FILE_LIST_DIRECTORY, FILE_READ_ATTRIBUTES and READ_CONTROL; a share mode without
        # delete, so that no one may rename it; FILE_FLAG_BACKUP_SEMANTICS for a folder; a
        # junction at its place is opened itself, never followed.
        OpenFolder = {
            param($folder)
            $dir = $k32::CreateFileW($folder, 0x20081, 3, [IntPtr]::Zero, 3, 0x02000000 -bor $openReparsePoint, [IntPtr]::Zero)
            if ($dir.IsInvalid) { throw "cannot open $folder" }
            $dir
        }.GetNewClosure()
        # The attributes, the owner and the DACL (OWNER_ and DACL_SECURITY_INFORMATION of
        # SE_FILE_OBJECT), all through the handle.
        Facts = {
            param($dir)
            if (-not $k32::GetFileInformationByHandle($dir, $info)) { throw 'cannot inspect the folder' }
            $attributes = [BitConverter]::ToUInt32($info, 0)
            $owner = [IntPtr]::Zero
            $group = [IntPtr]::Zero
            $dacl = [IntPtr]::Zero
            $sacl = [IntPtr]::Zero
            $descriptor = [IntPtr]::Zero
            $failed = $k32::GetSecurityInfo($dir, 1, 5, [ref]$owner, [ref]$group, [ref]$dacl, [ref]$sacl, [ref]$descriptor)
            if ($failed -ne 0) { throw "cannot read the folder's rights: error $failed" }
            try {
                $sid = [byte[]]::new($k32::GetLengthSid($owner))
                [System.Runtime.InteropServices.Marshal]::Copy($owner, $sid, 0, $sid.Length)
                $grants = $null
                if ($dacl -ne [IntPtr]::Zero) {
                    # ACL: the size in bytes at 2.
                    $header = [byte[]]::new(8)
                    [System.Runtime.InteropServices.Marshal]::Copy($dacl, $header, 0, 8)
                    $acl = [byte[]]::new([BitConverter]::ToUInt16($header, 2))
                    [System.Runtime.InteropServices.Marshal]::Copy($dacl, $acl, 0, $acl.Length)
                    $grants = & $grantsOf $acl $user
                }
                [pscustomobject]@{ Attributes = $attributes; Owner = (& $sidKind $sid 0 $user); Grants = $grants }
            } finally {
                [void]$k32::LocalFree($descriptor)
            }
        }.GetNewClosure()
        # GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS; a link is opened itself, never followed.
        OpenFile = {
            param($dir, $path)
            $k32::CreateFileW($path, [uint32]3221225472, 1, [IntPtr]::Zero, 4, $openReparsePoint -bor 0x80, [IntPtr]::Zero)
        }.GetNewClosure()
        IsLink = {
            param($dir, $path)
            try { [bool]([System.IO.File]::GetAttributes($path) -band [System.IO.FileAttributes]::ReparsePoint) } catch { $false }
        }
        CheckFile = {
            param($file, $path)
            if (-not $k32::GetFileInformationByHandle($file, $info)) { throw "cannot inspect $path" }
            if ([BitConverter]::ToUInt32($info, 0) -band ($reparse -bor $directory)) { throw "$path is a link or reparse point" }
            if ([BitConverter]::ToUInt32($info, 40) -ne 1) { throw "$path has other names" }
        }.GetNewClosure()
        # FILE_NAME_NORMALIZED | VOLUME_NAME_NT: the same form for every handle, with links,
        # drive letters and short names resolved, whatever volume it is on.
        FinalPath = {
            param($handle)
            $buffer = [byte[]]::new(65536)
            $n = $k32::GetFinalPathNameByHandleW($handle, $buffer, 32768, 2)
            if ($n -eq 0 -or $n -ge 32768) { throw 'no final path' }
            [System.Text.Encoding]::Unicode.GetString($buffer, 0, 2 * $n)
        }.GetNewClosure()
        # The pinned folder keeps its place; a link at the name is removed itself.
        Remove = { param($dir, $path, $name) [System.IO.File]::Delete($path) }
    }
}

# Elsewhere (the tests' PowerShell on Linux) the same checks through the POSIX calls, with a
# symbolic link in the place of a reparse point and root in the place of the system; the flag
# values are those of x86-64 Linux.
function Get-PosixFiles {
    $handleType = $handleType
    $libc = New-NativeType 'VelmoraBootSwitch.Posix' ([System.Runtime.InteropServices.CharSet]::Ansi) @(
        @('libc.so.6', 'open', [int], @([string], [int], [int])),
        @('libc.so.6', 'openat', [int], @([int], [string], [int], [int])),
        @('libc.so.6', 'unlinkat', [int], @([int], [string], [int])),
        @('libc.so.6', 'statx', [int], @([int], [string], [int], [uint32], [byte[]])),
        @('libc.so.6', 'readlink', [IntPtr], @([string], [byte[]], [IntPtr])),
        @('libc.so.6', 'geteuid', [uint32], @()),
        @('libc.so.6', 'getegid', [uint32], @()))
    $noFollow = 0x20000
    $closeOnExec = 0x80000
    # struct statx: the number of names at 16, the owner at 20, the group at 24, the mode at 28.
    $info = [byte[]]::new(256)
    # STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_UID | STATX_GID
    $type = {
        param($fd, $name, $flags)
        if ($libc::statx($fd, $name, $flags, 0x1F, $info) -ne 0) { return -1 }
        [BitConverter]::ToUInt16($info, 28) -band 0xF000
    }.GetNewClosure()
    $fdOf = { param($handle) $handle.DangerousGetHandle().ToInt32() }
    @{
        Separator = '/'
        Same = { param($a, $b) [string]::Equals($a, $b, [StringComparison]::Ordinal) }
        OpenFolder = {
            param($folder)
            $fd = $libc::open($folder, 0x10000 -bor $noFollow -bor $closeOnExec, 0)
            if ($fd -lt 0) { throw "$folder is a link or cannot be opened" }
            $handleType::new([IntPtr]$fd, $true)
        }.GetNewClosure()
        # Written in the words of the Windows check: others may write when the mode lets
        # anybody, or a group that is not the user's own, write (S_IWOTH, S_IWGRP).
        Facts = {
            param($dir)
            # AT_EMPTY_PATH; S_IFDIR
            if ((& $type (& $fdOf $dir) '' 0x1000) -ne 0x4000) { throw 'cannot inspect the folder' }
            $uid = [BitConverter]::ToUInt32($info, 20)
            $gid = [BitConverter]::ToUInt32($info, 24)
            $mode = [BitConverter]::ToUInt16($info, 28)
            $owner = 'other'
            if ($uid -eq $libc::geteuid()) { $owner = 'user' } elseif ($uid -eq 0) { $owner = 'system' }
            $grants = @()
            if (($mode -band 0x2) -or (($mode -band 0x10) -and $gid -ne $libc::getegid())) { $grants = @([pscustomobject]@{ To = 'other'; Mask = 0x2 }) }
            [pscustomobject]@{ Attributes = 0x10; Owner = $owner; Grants = $grants }
        }.GetNewClosure()
        OpenFile = {
            param($dir, $path, $name)
            $fd = $libc::openat((& $fdOf $dir), $name, 2 -bor 0x40 -bor $noFollow -bor $closeOnExec, 420)
            $handleType::new([IntPtr]$fd, $true)
        }.GetNewClosure()
        # AT_SYMLINK_NOFOLLOW; S_IFLNK
        IsLink = { param($dir, $path, $name) (& $type (& $fdOf $dir) $name 0x100) -eq 0xA000 }.GetNewClosure()
        # Through the folder's descriptor, as the files were opened; a link is removed itself.
        Remove = {
            param($dir, $path, $name)
            if ((& $type (& $fdOf $dir) $name 0x100) -eq -1) { return }
            if ($libc::unlinkat((& $fdOf $dir), $name, 0) -ne 0) { throw "cannot remove $path" }
        }.GetNewClosure()
        # AT_EMPTY_PATH; S_IFREG
        CheckFile = {
            param($file, $path)
            if ((& $type (& $fdOf $file) '' 0x1000) -ne 0x8000) { throw "$path is not a plain file" }
            if ([BitConverter]::ToUInt32($info, 16) -ne 1) { throw "$path has other names" }
        }.GetNewClosure()
        FinalPath = {
            param($handle)
            $buffer = [byte[]]::new(4096)
            $n = $libc::readlink("/proc/self/fd/$(& $fdOf $handle)", $buffer, [IntPtr]::new(4096)).ToInt64()
            if ($n -le 0 -or $n -ge 4096) { throw 'no final path' }
            [System.Text.Encoding]::UTF8.GetString($buffer, 0, $n)
        }.GetNewClosure()
    }
}

# Appends the run's lines in one write and keeps only the newest $logLimit bytes, cut at a
# line start. A failed write never changes the outcome.
function Write-Log($log) {
    if ($null -eq $log -or $null -eq $log.Stream -or $lines.Count -eq 0) { return }
    $nl = [Environment]::NewLine
    $add = [System.Text.UTF8Encoding]::new($false).GetBytes(($lines -join $nl) + $nl)
    $stream = $log.Stream
    $old = $stream.Length
    if ($old + $add.Length -le $logLimit) {
        [void]$stream.Seek(0, [System.IO.SeekOrigin]::End)
        $stream.Write($add, 0, $add.Length)
        $stream.Flush()
        return
    }
    $from = 0
    $at = $add.Length - $logLimit
    if ($at -gt 0) { $from = [Array]::IndexOf($add, [byte]10, $at - 1) + 1 }
    $tail = $null
    $skip = 0
    $got = 0
    if ($at -lt 0) {
        # The room left for old lines, and the byte before it: a line break there means the
        # room starts with a whole line.
        $room = $logLimit - $add.Length
        $tail = [byte[]]::new($room + 1)
        [void]$stream.Seek($old - $room - 1, [System.IO.SeekOrigin]::Begin)
        while ($got -lt $tail.Length) {
            $n = $stream.Read($tail, $got, $tail.Length - $got)
            if ($n -le 0) { break }
            $got += $n
        }
        $skip = [Array]::IndexOf($tail, [byte]10, 0, $got) + 1
        if ($skip -eq 0) { $tail = $null }
    }
    [void]$stream.Seek(0, [System.IO.SeekOrigin]::Begin)
    if ($null -ne $tail) { $stream.Write($tail, $skip, $got - $skip) }
    $stream.Write($add, $from, $add.Length - $from)
    $stream.SetLength($stream.Position)
    $stream.Flush()
}

function Close-Log($log) {
    if ($null -eq $log) { return }
    if ($null -ne $log.Stream) { $log.Stream.Dispose() }
    $log.Folder.Dispose()
}

# Restart the way Start > Restart does: no force flag, so every app gets its chance to save and
# one that asks to wait lets the user choose. Windows takes a grace period only together with
# SHUTDOWN_FORCE_SELF, so the wait comes before the call. The privilege is present in an
# administrator's token but disabled; shutdown.exe enabled it itself.
$SHUTDOWN_RESTART = 0x4
$SHTDN_REASON_FLAG_PLANNED = [uint32]2147483648
$waitMilliseconds = 8000
function Get-RestartType {
    $name = 'VelmoraBootSwitch.Restart'
    # A type of this name exists already only when code in this very process made it (the tests'
    # recording one); nothing outside the process can reach this choice.
    foreach ($assembly in [AppDomain]::CurrentDomain.GetAssemblies()) {
        $found = $assembly.GetType($name, $false)
        if ($found) { return $found }
    }
    New-NativeType $name ([System.Runtime.InteropServices.CharSet]::Unicode) @(
        @('kernel32.dll', 'Sleep', [void], @([uint32])),
        @('advapi32.dll', 'OpenProcessToken', [bool], @([IntPtr], [uint32], [IntPtr].MakeByRefType())),
        @('advapi32.dll', 'LookupPrivilegeValueW', [bool], @([IntPtr], [string], [byte[]])),
        @('advapi32.dll', 'AdjustTokenPrivileges', [bool],
            @([IntPtr], [bool], [byte[]], [uint32], [IntPtr], [IntPtr])),
        @('kernel32.dll', 'CloseHandle', [bool], @([IntPtr])),
        @('advapi32.dll', 'InitiateShutdownW', [uint32], @([IntPtr], [string], [uint32], [uint32], [uint32])))
}

# The wait, then the restart: InitiateShutdownW's answer, 0 when Windows took the restart on.
function Invoke-Restart {
    $restart = Get-RestartType
    $restart::Sleep($waitMilliseconds)
    $token = [IntPtr]::Zero
    # TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY on this process.
    if (-not $restart::OpenProcessToken([IntPtr]::new(-1), 0x28, [ref]$token)) { throw 'cannot open the process token' }
    try {
        $luid = [byte[]]::new(8)
        if (-not $restart::LookupPrivilegeValueW([IntPtr]::Zero, 'SeShutdownPrivilege', $luid)) {
            throw 'no shutdown privilege'
        }
        # TOKEN_PRIVILEGES with one entry: count, LUID, SE_PRIVILEGE_ENABLED.
        $privileges = [byte[]]::new(16)
        [BitConverter]::GetBytes([uint32]1).CopyTo($privileges, 0)
        $luid.CopyTo($privileges, 4)
        [BitConverter]::GetBytes([uint32]2).CopyTo($privileges, 12)
        if (-not $restart::AdjustTokenPrivileges($token, $false, $privileges, 16, [IntPtr]::Zero, [IntPtr]::Zero)) {
            throw 'cannot enable the shutdown privilege'
        }
    } finally {
        [void]$restart::CloseHandle($token)
    }
    $restart::InitiateShutdownW([IntPtr]::Zero, 'Restarting into Velmora', 0, $SHUTDOWN_RESTART,
        $SHTDN_REASON_FLAG_PLANNED)
}

# What the program shows as the pending choice; a record that cannot be written leaves the
# choice set but not shown, which the log says.
function Save-Record($entry) {
    $set = [DateTime]::UtcNow.ToString("yyyy-MM-dd'T'HH:mm:ss'Z'", $invariant)
    try {
        Write-Beside $log $recordName ('{"set":"' + $set + '","id":' + (JsonText (Show $entry.Id)) +
            ',"entry":' + (JsonText (Show $entry.Desc)) + '}')
    } catch {
        Log "the boot choice could not be recorded: $(Show $_.Exception.Message)"
    }
}

function Remove-Record {
    try { Remove-Beside $log $recordName } catch { Log "the record of the boot choice could not be removed: $(Show $_.Exception.Message)" }
}

# Takes back the choice this run set, for a restart that did not happen; $false when that failed.
function Undo-BootChoice {
    try {
        & bcdedit /deletevalue '{fwbootmgr}' bootsequence | Out-Null
        if ($LASTEXITCODE -ne 0) { throw "bcdedit /deletevalue exit=$LASTEXITCODE" }
    } catch {
        Log "ERROR: the one-time boot choice could not be taken back: $(Show $_.Exception.Message); Velmora starts at the next restart"
        return $false
    }
    Log "took the one-time boot choice back: Windows starts at the next restart"
    Remove-Record
    $true
}

function Clear-BootChoice {
    Log "taking back the one-time boot choice"
    & bcdedit /deletevalue '{fwbootmgr}' bootsequence | Out-Null
    $deleted = $LASTEXITCODE
    if ($deleted -ne 0) {
        # bcdedit refuses to delete what is not there: the firmware may have used it already.
        $left = & bcdedit /enum '{fwbootmgr}' | Out-String
        if ($LASTEXITCODE -ne 0 -or "$left" -match '(?m)^bootsequence\s') { throw "bcdedit /deletevalue exit=$deleted" }
        Log "no one-time boot choice was left to take back"
    }
    Remove-Beside $log $recordName
    Log "the one-time boot choice is taken back: Windows starts at the next restart"
}

# Nothing is read, set or logged before the log is known to be safe to write.
try {
    $log = Open-Log $PSScriptRoot
} catch {
    [Console]::Error.WriteLine("boot-switch: refused, nothing done: $(Show $_.Exception.Message)")
    Write-Output 'ERROR'
    exit 9
}

$code = 1
$reason = $null
$restartError = $null
# The one-time boot choice that this run set and whose restart Windows has not taken on.
$setHere = $false
try {
    if ($Clear) {
        if ($DryRun) { Log "dry run: would take back the one-time boot choice" } else { Clear-BootChoice }
        $code = 0
    } else {
        if ($InputFile) {
            $raw = Get-Content -Raw -Path $InputFile
            Log "parsing fixture $(Show $InputFile)"
        } else {
            $raw = & bcdedit /enum firmware 2>&1 | Out-String
            $listed = $LASTEXITCODE
            Log "bcdedit exit=$(Show $listed)"
            # A failed listing is an error, not a list without a Linux entry.
            if ($listed -ne 0) { throw "bcdedit /enum exit=$listed" }
        }

        # bcdedit translates its labels (identifier, Bezeichner, identificateur, ...) but not the
        # element names: the identifier is the value on the line under a block's dashed title line.
        # A named one there ({fwbootmgr}, {bootmgr}) is no firmware entry.
        $identified = [regex]'(?m)^-+[ \t]*\r?\n[^\r\n]*?[ \t](\{[^\s{}]*\})[ \t]*\r?$'
        $guid = [regex]'^\{[0-9a-fA-F\-]+\}$'
        $described = [regex]'(?m)^description\s+(.+)$'
        $pathed = [regex]'(?m)^path\s+(.+)$'
        $entries = [System.Collections.Generic.List[object]]::new()
        # An empty file reads as $null, which Split refuses: quoted, it is an empty listing, not an error.
        foreach ($block in [regex]::Split("$raw", "\r?\n\r?\n")) {
            $hit = $identified.Match($block)
            if (-not $hit.Success) { continue }
            $id = $hit.Groups[1].Value
            if (-not $guid.IsMatch($id)) { continue }
            $desc = ''
            $hit = $described.Match($block)
            if ($hit.Success) { $desc = $hit.Groups[1].Value.Trim() }
            $where = ''
            $hit = $pathed.Match($block)
            if ($hit.Success) { $where = $hit.Groups[1].Value.Trim() }
            $entries.Add([pscustomobject]@{ Id = $id; Desc = $desc; Path = $where })
            # Inline, as Log and Show would be, for a listing of many thousand entries.
            if ($id.Length -gt $valueLimit) { $id = Show $id }
            if ($desc.Length -gt $valueLimit -or $unsafe.IsMatch($desc)) { $desc = Show $desc }
            $lines.Add([DateTime]::Now.ToString('yyyy-MM-dd HH:mm:ss', $invariant) + '  entry ' + $id + ' :: ' + $desc)
        }

        # Where an entry lives says more than what it is called: the loader in Velmora's own
        # folder of the EFI partition is Velmora's, whatever its description ("Linux Boot
        # Manager"). Then Velmora by name, as the other words also match other systems and
        # tools (an Ubuntu listed earlier, "Search & Rescue", "Monarch Firmware Tool").
        $match = $null
        foreach ($entry in $entries) {
            if ($entry.Path -match '(?i)^\\EFI\\velmora\\') { $match = $entry; break }
        }
        if (-not $match) {
            foreach ($entry in $entries) {
                if ($entry.Desc -match '(?i)velmora') { $match = $entry; break }
            }
        }
        if (-not $match) {
            foreach ($entry in $entries) {
                if ($entry.Desc -match '(?i)velmora|linux|grub|systemd|ubuntu|arch') { $match = $entry; break }
            }
        }
        $chosen = $null
        if ($match) {
            $chosen = "$(Show $match.Id) ($(Show $match.Desc))"
            if ($match.Path) { $chosen += " at $(Show $match.Path)" }
        }

        if (-not $match) {
            Log "no Linux firmware entry found"
            Write-Output 'NOENTRY'
            $code = 2
        } elseif ($DryRun) {
            Log "dry run: would boot $chosen"
            Write-Output $match.Id
            $code = 0
        } else {
            Log "setting bootsequence to $chosen"
            & bcdedit /set '{fwbootmgr}' bootsequence $match.Id | Out-Null
            # A refused override must not restart the PC: it would only start Windows again.
            if ($LASTEXITCODE -ne 0) { throw "bcdedit /set exit=$LASTEXITCODE" }
            $setHere = $true
            Save-Record $match
            Log "rebooting in 8 seconds"
            $answer = Invoke-Restart
            if ($answer -eq 0) {
                $setHere = $false
                Log "a cancelled restart leaves the one-time boot choice set: Windows starts Velmora at the next restart"
                $code = 0
            } else {
                # Without a force flag Windows refuses while another user is signed in (1191) or
                # another shutdown is scheduled (1190) or under way (1115).
                $restartError = [uint32]$answer
                Log "Windows refused the restart: InitiateShutdownW error=$restartError"
                $setHere = $false
                if (-not (Undo-BootChoice)) { $code = 7 }
                elseif ($restartError -eq 1191) { $code = 4 }
                elseif ($restartError -eq 1190 -or $restartError -eq 1115) { $code = 5 }
                else { $code = 6 }
                Write-Output 'REFUSED'
            }
        }
    }
} catch {
    $reason = Show $_.Exception.Message
    Log "ERROR: $reason"
    Write-Output "ERROR"
    $code = 1
    # Set, but no restart to use it: taken back, so that the next start is Windows again.
    if ($setHere -and -not (Undo-BootChoice)) { $code = 7 }
}

# How the run ended, for the program, which cannot see this process's output.
$result = '{"exit":' + $code
if ($null -ne $reason) { $result += ',"reason":' + (JsonText $reason) }
if ($null -ne $restartError) { $result += ',"restartError":' + $restartError }
try { Write-Beside $log $resultName ($result + '}') } catch { Log "$resultName could not be written: $(Show $_.Exception.Message)" }

try { Write-Log $log } catch { }
try { Close-Log $log } catch { }
exit $code
