# Run before the boot switch script in the same PowerShell: a VelmoraBootSwitch.Restart of its
# own, which the script then takes in place of the system's calls. Each call is appended to
# $env:VELMORA_RESTART_RECORD as one line of tab-separated fields; InitiateShutdownW answers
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
    static void Record(params object[] fields) {
      File.AppendAllText(Environment.GetEnvironmentVariable("VELMORA_RESTART_RECORD"),
                         string.Join("\t", fields) + "\n");
    }
    static string Hex(uint value) { return "0x" + value.ToString("X"); }

    public static bool OpenProcessToken(IntPtr process, uint access, out IntPtr token) {
      Record("OpenProcessToken", process, Hex(access));
      token = new IntPtr(0x5A5A);
      return true;
    }
    public static bool LookupPrivilegeValueW(IntPtr system, string name, byte[] luid) {
      Record("LookupPrivilegeValueW", system, name);
      luid[0] = 0x13;
      return true;
    }
    public static bool AdjustTokenPrivileges(IntPtr token, bool disableAll, byte[] state,
                                             uint length, IntPtr previous, IntPtr returned) {
      Record("AdjustTokenPrivileges", token, disableAll, BitConverter.ToString(state), length);
      return true;
    }
    public static bool CloseHandle(IntPtr handle) {
      Record("CloseHandle", handle);
      return true;
    }
    public static uint InitiateShutdownW(IntPtr machine, string message, uint grace, uint flags,
                                         uint reason) {
      Record("InitiateShutdownW", machine, message, grace, Hex(flags), Hex(reason));
      string answer = Environment.GetEnvironmentVariable("VELMORA_RESTART_ANSWER");
      return string.IsNullOrEmpty(answer) ? 0u : uint.Parse(answer);
    }
  }
}
'@
Remove-Module -ModuleInfo $utility
