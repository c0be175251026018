#include "core/restart.h"

#include <array>
#include <cstdint>
#include <optional>

#include "app_config.h"
#include "base/command_line.h"
#include "base/text.h"
#include "core/dogfood.h"

namespace velmora {
namespace {

constexpr std::string_view kBaseFolderVariable = "LOCALAPPDATA";
constexpr std::string_view kScriptFileName = "boot-switch.ps1";
constexpr std::string_view kPowerShell = "powershell.exe";
// What runs with administrator rights is named by its place under the Windows folder, never
// found by a search; only the outer PowerShell, with the program's own rights, is looked up.
constexpr std::array<std::string_view, 4> kElevatedPowerShell{"System32", "WindowsPowerShell",
                                                              "v1.0", "powershell.exe"};

// Before its first command each PowerShell of the restart stops loading modules by itself and
// keeps to the system's own module folder: the user's comes first in the module path and any
// program of the user can write it, and a module put there under a core module's name would
// replace the commands that ask for elevation and that run as administrator. $PSHOME is where
// that PowerShell itself lies, which the user's environment cannot move.
constexpr std::string_view kSystemModulesOnly =
    "$PSModuleAutoLoadingPreference = 'None'; $env:PSModulePath = [IO.Path]::Combine($PSHOME, "
    "'Modules'); ";

// A declined prompt makes Start-Process raise an error that ends only its own statement, and
// -ErrorAction does not reach such errors: $p would stay empty and "exit $p.ExitCode" exit 0.
// The preference turns every error into the end of the command, exit 1 with the error on
// standard error. A process whose exit code cannot be read gives $null, which "exit" would
// also take for 0. Start-Process is the outer command's one command from a module, which it
// takes in from the system's folder by its path.
constexpr std::string_view kElevationPrefix =
    "$ErrorActionPreference = 'Stop'; Import-Module -Name ([IO.Path]::Combine($PSHOME, "
    "'Modules', 'Microsoft.PowerShell.Management', 'Microsoft.PowerShell.Management.psd1')); $p "
    "= Start-Process -FilePath ";
constexpr std::string_view kElevationArguments = " -ArgumentList @(";
constexpr std::string_view kElevationSuffix =
    ") -Verb RunAs -PassThru -WindowStyle Hidden -ErrorAction Stop; $p.WaitForExit(); if ($null "
    "-eq $p.ExitCode) { [Console]::Error.WriteLine('The elevated PowerShell gave no exit code.'); "
    "exit 1 }; exit $p.ExitCode";

constexpr std::string_view kRebooting = "rebooting";
constexpr std::string_view kEntryFound = "linux-entry-found";
constexpr std::string_view kNotSet = "LOCALAPPDATA is not set.";
constexpr std::string_view kWindowsNotSet = "SystemRoot is not set.";
constexpr std::string_view kWindowsNotFound = "The Windows folder could not be found.";
constexpr std::string_view kNoEntry = "No Velmora boot entry was found in the firmware list.";
constexpr std::string_view kChanged =
    "The boot switcher on disk was changed before it could run; nothing was done.";
constexpr std::uint32_t kNoEntryExitCode = 2;
// The elevated command's own: the script itself ends with 0, 1 or 2.
constexpr std::uint32_t kChangedExitCode = 3;

// PowerShell ends a single-quoted literal at U+0027 and at the curly and low single quotes
// U+2018..U+201B alike, and reads any of them doubled as the second one. Gives the byte
// length of such a quote at `at`, or 0.
std::size_t single_quote_length(std::string_view utf8, std::size_t at) {
  if (utf8[at] == '\'') return 1;
  if (utf8.size() - at >= 3 && utf8.substr(at, 2) == "\xE2\x80") {
    const auto last = static_cast<unsigned char>(utf8[at + 2]);
    if (last >= 0x98 && last <= 0x9B) return 3;
  }
  return 0;
}

std::string powershell_literal(std::string_view text) {
  std::string literal = "'";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t quote = single_quote_length(text, at);
    const std::size_t length = quote == 0 ? 1 : quote;
    if (quote != 0) literal.append(text.substr(at, length));
    literal.append(text.substr(at, length));
    at += length;
  }
  literal += '\'';
  return literal;
}

// The elevated PowerShell's command. The deployed script lies in the user's own folder, where
// any process of the user can replace it while the prompt is open; so its bytes are read once,
// checked against the carried script's hash, and exactly those bytes run. They are parsed as
// that file, so that the script still finds its folder, and its log, as $PSScriptRoot.
std::string checked_run_command(const std::string& script, bool dry_run) {
  std::string command(kSystemModulesOnly);
  command += "$ErrorActionPreference = 'Stop'; ";
  command += "$f = " + powershell_literal(script) + "; $b = [IO.File]::ReadAllBytes($f); ";
  command += "$h = [Security.Cryptography.SHA256CryptoServiceProvider]::new().ComputeHash($b); ";
  command += "if (([BitConverter]::ToString($h) -replace '-') -ne '";
  command += kBootSwitchScriptSha256;
  command += "') { exit " + std::to_string(kChangedExitCode) + " }; ";
  command += "$t = [Text.Encoding]::UTF8.GetString($b); ";
  command += "$s = [Management.Automation.Language.Parser]::ParseInput($t, $f, [ref]$null, ";
  command += "[ref]$null).GetScriptBlock(); ";
  command += dry_run ? "& $s -DryRun" : "& $s";
  return command;
}

// Start-Process joins -ArgumentList with blanks and quotes nothing, so each element goes in
// already in the form the elevated PowerShell's command line splits back into that element.
std::string elevation_command(const std::string& elevated_program,
                              const std::vector<std::string>& elevated_args) {
  std::string command(kSystemModulesOnly);
  command += kElevationPrefix;
  command += powershell_literal(elevated_program);
  command += kElevationArguments;
  for (std::size_t i = 0; i < elevated_args.size(); ++i) {
    if (i > 0) command += ',';
    command += powershell_literal(quote_windows_argument(elevated_args[i]));
  }
  command += kElevationSuffix;
  return command;
}

// A folder that is not absolute would put the script, or the program run elevated, under the
// current folder.
std::optional<std::string> absolute(std::optional<std::string> value, PathStyle style) {
  if (!value || !is_absolute_path(*value, style)) return std::nullopt;
  return value;
}

// What runs elevated is written only where no one else can swap it: a folder that is a link
// could lead into another user's folder, another user's folder is theirs to change, and a
// folder that others may write is theirs to change too.
std::optional<std::string> untrusted_folder_text(FolderTrust trust, const std::string& folder) {
  switch (trust) {
    case FolderTrust::own:
      return std::nullopt;
    case FolderTrust::link:
      return "The folder \"" + folder +
             "\" is a link to another place, so the boot switcher was not written there.";
    case FolderTrust::not_owned:
      return "The folder \"" + folder +
             "\" belongs to another user, so the boot switcher was not written there.";
    case FolderTrust::shared:
      return "The folder \"" + folder +
             "\" can be changed by other users, so the boot switcher was not written there.";
  }
  return std::nullopt;
}

}  // namespace

Expected<std::string> restart_into_velmora(const Platform& platform, bool dry_run) {
  const PathStyle style = platform.files.path_style();
  // Empty or relative counts as not set.
  const auto base = absolute(platform.environment.get(std::string(kBaseFolderVariable)), style);
  if (!base) return Failure{std::string(kNotSet)};
  const auto windows = absolute(platform.environment.windows_folder(), style);
  if (!windows) {
    return Failure{std::string(style == PathStyle::windows ? kWindowsNotFound : kWindowsNotSet)};
  }

  const std::string folder = join_path(*base, app_config::kProductName, style);
  if (auto created = platform.files.create_directories(folder); !created) {
    return Failure{created.error()};
  }
  const auto trust = platform.files.folder_trust(folder);
  if (!trust) return Failure{trust.error()};
  if (auto refused = untrusted_folder_text(*trust, folder)) return Failure{std::move(*refused)};
  // Rewritten every time, so that a stale or edited copy is never the one offered to run. A
  // new file renamed over the name: a link planted there is replaced, never written through.
  const std::string script = join_path(folder, kScriptFileName, style);
  if (auto written = platform.files.replace_file(script, kBootSwitchScript); !written) {
    return Failure{written.error()};
  }

  std::string elevated = *windows;
  for (std::string_view part : kElevatedPowerShell) elevated = join_path(elevated, part, style);
  const std::vector<std::string> elevated_args{"-NoProfile", "-ExecutionPolicy", "Bypass",
                                               "-Command", checked_run_command(script, dry_run)};

  const auto run = platform.processes.run_and_capture(
      std::string(kPowerShell),
      {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
       elevation_command(elevated, elevated_args)},
      std::nullopt);  // the user may take as long as they like over the prompt
  if (!run) return Failure{run.error()};

  if (run->exit_code == 0) return std::string(dry_run ? kEntryFound : kRebooting);
  if (run->exit_code == kNoEntryExitCode) return Failure{std::string(kNoEntry)};
  if (run->exit_code == kChangedExitCode) return Failure{std::string(kChanged)};
  return Failure{"The boot switcher could not run (exit " +
                 std::to_string(static_cast<std::int32_t>(run->exit_code)) + "). " +
                 trim_white_space(decode_output(run->stderr_bytes))};
}

}  // namespace velmora
