# Run before the boot switch script in the same PowerShell: a VelmoraBootSwitch.Restart of its
# own, which the script then takes in place of the system's calls. Each call is appended to
# $env:VELMORA_RESTART_RECORD as one line of tab-separated fields; Sleep only records. The
# calls refuse what their documentation says Windows refuses, with the documented error:
# InitiateShutdownW answers 87 (ERROR_INVALID_PARAMETER) for a grace period above 0 without
# SHUTDOWN_FORCE_SELF and for another machine without it, 160 (ERROR_BAD_ARGUMENTS) for a grace
# period above 0 with SHUTDOWN_GRACE_OVERRIDE, and 5 (ERROR_ACCESS_DENIED) unless the shutdown
# privilege was enabled first through a token opened for adjusting; a reason of 0, which the
# documentation says not to pass, is refused with 87 as well. A call that passes answers
# $env:VELMORA_RESTART_ANSWER (default 0, success).
# Add-Type comes from the system's module, taken in by its path and removed again afterwards:
# whatever the script then finds for its own commands is what it would find without this.
$utility = Import-Module -PassThru -Name (
  [System.IO.Path]::Combine($PSHOME, 'Modules', 'Microsoft.PowerShell.Utility', 'Microsoft.PowerShell.Utility.psd1'))
Add-Type -TypeDefinition @'
using System;
using System.IO;

namespace VelmoraBootSwitch {
  public static class Restart {
    const uint TOKEN_ADJUST_PRIVILEGES = 0x20;
    const uint SE_PRIVILEGE_ENABLED = 0x2;
    const uint SHUTDOWN_FORCE_SELF = 0x2;
    const uint SHUTDOWN_GRACE_OVERRIDE = 0x20;
    const uint ERROR_ACCESS_DENIED = 5;
    const uint ERROR_INVALID_PARAMETER = 87;
    const uint ERROR_BAD_ARGUMENTS = 160;
    static readonly IntPtr Token = new IntPtr(0x5A5A);
    const byte Luid = 0x13;
    static bool adjustable;
    static bool enabled;

    static void Record(params object[] fields) {
      File.AppendAllText(Environment.GetEnvironmentVariable("VELMORA_RESTART_RECORD"),
                         string.Join("\t", fields) + "\n");
    }
    static string Hex(uint value) { return "0x" + value.ToString("X"); }

    public static void Sleep(uint milliseconds) {
      Record("Sleep", milliseconds);
    }
    public static bool OpenProcessToken(IntPtr process, uint access, out IntPtr token) {
      Record("OpenProcessToken", process, Hex(access));
      token = Token;
      adjustable = (access & TOKEN_ADJUST_PRIVILEGES) != 0;
      return true;
    }
    public static bool LookupPrivilegeValueW(IntPtr system, string name, byte[] luid) {
      Record("LookupPrivilegeValueW", system, name);
      if (name != "SeShutdownPrivilege" || luid == null || luid.Length < 8) return false;
      luid[0] = Luid;
      return true;
    }
    // One entry: the count, the LUID of the shutdown privilege, its attributes.
    public static bool AdjustTokenPrivileges(IntPtr token, bool disableAll, byte[] state,
                                             uint length, IntPtr previous, IntPtr returned) {
      Record("AdjustTokenPrivileges", token, disableAll, BitConverter.ToString(state), length);
      if (token != Token || !adjustable) return false;
      if (!disableAll && state != null && state.Length >= 16 && length >= 16 &&
          BitConverter.ToUInt32(state, 0) == 1 && state[4] == Luid &&
          BitConverter.ToUInt32(state, 8) == 0 && state[5] == 0 && state[6] == 0 && state[7] == 0 &&
          (BitConverter.ToUInt32(state, 12) & SE_PRIVILEGE_ENABLED) != 0) {
        enabled = true;
      }
      return true;
    }
    public static bool CloseHandle(IntPtr handle) {
      Record("CloseHandle", handle);
      return true;
    }
    public static uint InitiateShutdownW(IntPtr machine, string message, uint grace, uint flags,
                                         uint reason) {
      Record("InitiateShutdownW", machine, message, grace, Hex(flags), Hex(reason));
      if (grace > 0 && (flags & SHUTDOWN_FORCE_SELF) == 0) return ERROR_INVALID_PARAMETER;
      if (grace > 0 && (flags & SHUTDOWN_GRACE_OVERRIDE) != 0) return ERROR_BAD_ARGUMENTS;
      if (machine != IntPtr.Zero && (flags & SHUTDOWN_FORCE_SELF) == 0) return ERROR_INVALID_PARAMETER;
      if (reason == 0) return ERROR_INVALID_PARAMETER;
      if (!enabled) return ERROR_ACCESS_DENIED;
      string answer = Environment.GetEnvironmentVariable("VELMORA_RESTART_ANSWER");
      return string.IsNullOrEmpty(answer) ? 0u : uint.Parse(answer);
    }
  }
}
'@
Remove-Module -ModuleInfo $utility
