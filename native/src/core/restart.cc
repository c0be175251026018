#include "core/restart.h"

#include <cstdint>

#include "app_config.h"
#include "base/command_line.h"
#include "core/dogfood.h"
#include "base/text.h"

namespace velmora {
namespace {

constexpr std::string_view kBaseFolderVariable = "LOCALAPPDATA";
constexpr std::string_view kScriptFileName = "boot-switch.ps1";
constexpr std::string_view kPowerShell = "powershell.exe";

// A declined prompt makes Start-Process raise an error that ends only its own statement, and
// -ErrorAction does not reach such errors: $p would stay empty and "exit $p.ExitCode" exit 0.
// The preference turns every error into the end of the command, exit 1 with the error on
// standard error.
constexpr std::string_view kElevationPrefix =
    "$ErrorActionPreference = 'Stop'; $p = Start-Process -FilePath 'powershell.exe' "
    "-ArgumentList @(";
constexpr std::string_view kElevationSuffix =
    ") -Verb RunAs -PassThru -WindowStyle Hidden -ErrorAction Stop; $p.WaitForExit(); exit "
    "$p.ExitCode";

constexpr std::string_view kRebooting = "rebooting";
constexpr std::string_view kEntryFound = "linux-entry-found";
constexpr std::string_view kNotSet = "LOCALAPPDATA is not set.";
constexpr std::string_view kNoEntry = "No Velmora boot entry was found in the firmware list.";
constexpr std::uint32_t kNoEntryExitCode = 2;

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

// Start-Process joins -ArgumentList with blanks and quotes nothing, so each element goes in
// already in the form the elevated PowerShell's command line splits back into that element.
std::string elevation_command(const std::vector<std::string>& script_args) {
  std::string command(kElevationPrefix);
  for (std::size_t i = 0; i < script_args.size(); ++i) {
    if (i > 0) command += ',';
    command += powershell_literal(quote_windows_argument(script_args[i]));
  }
  command += kElevationSuffix;
  return command;
}

}  // namespace

Expected<std::string> restart_into_velmora(const Platform& platform, bool dry_run) {
  const std::optional<std::string> base =
      platform.environment.get(std::string(kBaseFolderVariable));
  if (!base) return Failure{std::string(kNotSet)};

  const PathStyle style = platform.files.path_style();
  const std::string folder = join_path(*base, app_config::kProductName, style);
  if (auto created = platform.files.create_directories(folder); !created) {
    return Failure{created.error()};
  }
  // Rewritten every time, so that a stale or edited copy never runs elevated.
  const std::string script = join_path(folder, kScriptFileName, style);
  if (auto written = platform.files.write_file(script, kBootSwitchScript); !written) {
    return Failure{written.error()};
  }

  std::vector<std::string> script_args{"-NoProfile", "-ExecutionPolicy", "Bypass", "-File", script};
  if (dry_run) script_args.emplace_back("-DryRun");

  const auto run = platform.processes.run_and_capture(
      std::string(kPowerShell),
      {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command", elevation_command(script_args)},
      std::nullopt);  // the user may take as long as they like over the prompt
  if (!run) return Failure{run.error()};

  if (run->exit_code == 0) return std::string(dry_run ? kEntryFound : kRebooting);
  if (run->exit_code == kNoEntryExitCode) return Failure{std::string(kNoEntry)};
  return Failure{"The boot switcher could not run (exit " +
                 std::to_string(static_cast<std::int32_t>(run->exit_code)) + "). " +
                 trim_white_space(decode_output(run->stderr_bytes))};
}

}  // namespace velmora
