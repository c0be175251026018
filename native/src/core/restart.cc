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
// standard error. The declined prompt itself is told apart by the Win32 error inside that
// error, ERROR_CANCELLED, never by its message, which is in the user's language. A process
// whose exit code cannot be read gives $null, which "exit" would also take for 0.
// Start-Process is the outer command's one command from a module, which it takes in from the
// system's folder by its path.
constexpr std::string_view kElevationPrefix =
    "$ErrorActionPreference = 'Stop'; Import-Module -Name ([IO.Path]::Combine($PSHOME, "
    "'Modules', 'Microsoft.PowerShell.Management', 'Microsoft.PowerShell.Management.psd1')); "
    "try { $p = Start-Process -FilePath ";
constexpr std::string_view kElevationArguments = " -ArgumentList @(";
constexpr std::string_view kElevationSuffix =
    ") -Verb RunAs -PassThru -WindowStyle Hidden -ErrorAction Stop } catch { $e = $_.Exception; "
    "while ($e) { if ($e -is [ComponentModel.Win32Exception] -and $e.NativeErrorCode -eq 1223) { "
    "exit 8 }; $e = $e.InnerException }; throw }; $p.WaitForExit(); if ($null -eq $p.ExitCode) { "
    "[Console]::Error.WriteLine('The elevated PowerShell gave no exit code.'); exit 1 }; exit "
    "$p.ExitCode";

constexpr std::string_view kRebooting = "rebooting";
constexpr std::string_view kEntryFound = "linux-entry-found";
constexpr std::string_view kCleared = "cleared";
constexpr std::string_view kNotSet = "LOCALAPPDATA is not set.";
constexpr std::string_view kWindowsNotSet = "SystemRoot is not set.";
constexpr std::string_view kWindowsNotFound = "The Windows folder could not be found.";
constexpr std::string_view kNoEntry = "No Velmora boot entry was found in the firmware list.";
constexpr std::string_view kChanged =
    "The boot switcher on disk was changed before it could run; nothing was done.";
constexpr std::string_view kCouldNotRun = "The boot switcher could not run";
constexpr std::string_view kUsersSignedIn =
    "Windows did not restart: another user is signed in to this PC. Nothing was changed.";
constexpr std::string_view kUnderWay =
    "Windows did not restart: another restart or shutdown is already under way. Nothing was "
    "changed.";
constexpr std::string_view kNotUndone =
    "Windows did not restart, and the one-time boot choice could not be undone: Velmora starts "
    "at the next restart.";
constexpr std::string_view kDeclined =
    "The restart was cancelled at the administrator prompt. Nothing was changed.";
constexpr std::string_view kUnsafeLog =
    "The boot switcher could not run: its folder or its log is reached through a link, or the log "
    "has another name; nothing was done.";

// How a run ends. The script's own codes are listed in its header; the elevated command adds
// 3 (checked_run_command), the outer one 8 (kElevationSuffix).
enum ExitCode : std::uint32_t {
  kSucceeded = 0,
  kNoEntryExitCode = 2,
  kChangedExitCode = 3,
  kUsersSignedInExitCode = 4,
  kUnderWayExitCode = 5,
  kRefusedExitCode = 6,
  kNotUndoneExitCode = 7,
  kDeclinedExitCode = 8,
  kUnsafeLogExitCode = 9,
};

// What the elevated PowerShell is asked to do.
enum class Run { restart, dry_run, clear };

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
// A script that is gone or cannot be read counts as changed.
std::string checked_run_command(const std::string& script, Run run) {
  std::string command(kSystemModulesOnly);
  command += "$ErrorActionPreference = 'Stop'; ";
  command += "$f = " + powershell_literal(script) + "; ";
  command += "try { $b = [IO.File]::ReadAllBytes($f) } catch { exit ";
  command += std::to_string(kChangedExitCode) + " }; ";
  command += "$h = [Security.Cryptography.SHA256CryptoServiceProvider]::new().ComputeHash($b); ";
  command += "if (([BitConverter]::ToString($h) -replace '-') -ne '";
  command += kBootSwitchScriptSha256;
  command += "') { exit " + std::to_string(kChangedExitCode) + " }; ";
  command += "$t = [Text.Encoding]::UTF8.GetString($b); ";
  command += "$s = [Management.Automation.Language.Parser]::ParseInput($t, $f, [ref]$null, ";
  command += "[ref]$null).GetScriptBlock(); ";
  command += run == Run::dry_run ? "& $s -DryRun" : run == Run::clear ? "& $s -Clear" : "& $s";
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

// The reason of a failed run: what the script logged, else what the outer PowerShell wrote.
Failure could_not_run(std::uint32_t exit_code, const std::optional<nlohmann::json>& left,
                      const std::string& detail) {
  if (left && left->contains("reason") && (*left)["reason"].is_string()) {
    const std::string reason = trim_white_space((*left)["reason"].get<std::string>());
    if (!reason.empty()) return Failure{std::string(kCouldNotRun) + ": " + reason};
  }
  if (!detail.empty()) return Failure{std::string(kCouldNotRun) + ": " + detail};
  return Failure{std::string(kCouldNotRun) + " (exit " +
                 std::to_string(static_cast<std::int32_t>(exit_code)) + ")."};
}

Expected<std::string> outcome_of(std::uint32_t exit_code, const std::optional<nlohmann::json>& left,
                                 const std::string& detail, std::string_view success) {
  switch (exit_code) {
    case kSucceeded:
      return std::string(success);
    case kNoEntryExitCode:
      return Failure{std::string(kNoEntry)};
    case kChangedExitCode:
      return Failure{std::string(kChanged)};
    case kUsersSignedInExitCode:
      return Failure{std::string(kUsersSignedIn)};
    case kUnderWayExitCode:
      return Failure{std::string(kUnderWay)};
    case kRefusedExitCode:
      if (left && left->contains("restartError") && (*left)["restartError"].is_number_unsigned() &&
          (*left)["restartError"].get<std::uint64_t>() <= 0xFFFFFFFFu) {
        return Failure{"Windows did not restart (error " +
                       std::to_string((*left)["restartError"].get<std::uint64_t>()) +
                       "). Nothing was changed."};
      }
      break;
    case kNotUndoneExitCode:
      return Failure{std::string(kNotUndone)};
    case kDeclinedExitCode:
      return Failure{std::string(kDeclined)};
    case kUnsafeLogExitCode:
      return Failure{std::string(kUnsafeLog)};
    default:
      break;
  }
  return could_not_run(exit_code, left, detail);
}

// Deploys the script, runs it elevated after the prompt and waits for it: the one way to the
// elevated script, for every command that needs it.
Expected<std::string> run_boot_switch(const Platform& platform, Run run, std::string_view success) {
  const PathStyle style = platform.files.path_style();
  const auto folder = boot_switch_folder(platform);
  if (!folder) return Failure{folder.error()};
  const auto windows = absolute(platform.environment.windows_folder(), style);
  if (!windows) {
    return Failure{std::string(style == PathStyle::windows ? kWindowsNotFound : kWindowsNotSet)};
  }

  if (auto created = platform.files.create_directories(*folder); !created) {
    return Failure{created.error()};
  }
  const auto trust = platform.files.folder_trust(*folder);
  if (!trust) return Failure{trust.error()};
  if (auto refused = untrusted_folder_text(*trust, *folder)) return Failure{std::move(*refused)};
  // Rewritten every time, so that a stale or edited copy is never the one offered to run. A
  // new file renamed over the name: a link planted there is replaced, never written through.
  const std::string script = join_path(*folder, kScriptFileName, style);
  if (auto written = platform.files.replace_file(script, kBootSwitchScript); !written) {
    return Failure{written.error()};
  }
  // An earlier run's account must never be read as this one's; where it cannot be removed,
  // none is read.
  const bool fresh =
      platform.files.remove_file(join_path(*folder, kLastRunFileName, style)).has_value();

  std::string elevated = *windows;
  for (std::string_view part : kElevatedPowerShell) elevated = join_path(elevated, part, style);
  const std::vector<std::string> elevated_args{"-NoProfile", "-ExecutionPolicy", "Bypass",
                                               "-Command", checked_run_command(script, run)};

  const auto ran = platform.processes.run_and_capture(
      std::string(kPowerShell),
      {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
       elevation_command(elevated, elevated_args)},
      std::nullopt);  // the user may take as long as they like over the prompt
  if (!ran) return Failure{ran.error()};
  if (ran->exit_code == kSucceeded) return std::string(success);

  std::optional<nlohmann::json> left;
  if (fresh) left = read_left_by_script(platform, *folder, kLastRunFileName);
  // Only the account of this very run, as its exit code shows.
  if (left && !(left->contains("exit") && (*left)["exit"].is_number_unsigned() &&
                (*left)["exit"].get<std::uint64_t>() == ran->exit_code)) {
    left.reset();
  }
  return outcome_of(ran->exit_code, left, trim_white_space(decode_output(ran->stderr_bytes)),
                    success);
}

}  // namespace

Expected<std::string> boot_switch_folder(const Platform& platform) {
  const PathStyle style = platform.files.path_style();
  // Empty or relative counts as not set.
  const auto base = absolute(platform.environment.get(std::string(kBaseFolderVariable)), style);
  if (!base) return Failure{std::string(kNotSet)};
  return join_path(*base, app_config::kProductName, style);
}

std::optional<nlohmann::json> read_left_by_script(const Platform& platform,
                                                  const std::string& folder,
                                                  std::string_view name) {
  const auto trust = platform.files.folder_trust(folder);
  if (!trust || *trust != FolderTrust::own) return std::nullopt;
  const auto bytes = platform.files.read_plain_file(
      join_path(folder, name, platform.files.path_style()), kLeftFileLimit);
  if (!bytes) return std::nullopt;
  // Well-formed UTF-8 is part of the parse.
  nlohmann::json value = nlohmann::json::parse(*bytes, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

Expected<std::string> restart_into_velmora(const Platform& platform, bool dry_run) {
  return run_boot_switch(platform, dry_run ? Run::dry_run : Run::restart,
                         dry_run ? kEntryFound : kRebooting);
}

Expected<std::string> clear_boot_choice(const Platform& platform) {
  return run_boot_switch(platform, Run::clear, kCleared);
}

}  // namespace velmora
