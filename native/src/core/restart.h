#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/expected.h"
#include "platform/platform.h"

namespace velmora {

// The boot switch script, compiled in byte for byte from native/boot-switch.ps1.
extern const std::string_view kBootSwitchScript;
// Its SHA-256 in upper-case hexadecimal, taken from the same bytes when they are compiled in.
extern const std::string_view kBootSwitchScriptSha256;

// What the elevated script leaves beside its log: how its last run ended, and when it set the
// one-time boot choice and to which entry.
inline constexpr std::string_view kLastRunFileName = "last-run.json";
inline constexpr std::string_view kBootChoiceFileName = "boot-choice.json";
// Both are small; anything larger is not the script's.
inline constexpr std::size_t kLeftFileLimit = 4096;

// "rebooting", or "linux-entry-found" for a dry run; else a text for the user. A real run
// answers once Windows has accepted the restart, after the script's wait.
Expected<std::string> restart_into_velmora(const Platform& platform, bool dry_run);

// Takes back a one-time boot choice that is still to be used: "cleared", or a text for the
// user as the restart gives.
Expected<std::string> clear_boot_choice(const Platform& platform);

// The per-user folder of the boot switcher, from LOCALAPPDATA: "LOCALAPPDATA is not set." when
// that is missing, empty or relative.
Expected<std::string> boot_switch_folder(const Platform& platform);

// A JSON object that the elevated script left in `folder` under `name`, read only where it
// could not have been swapped: the folder the user's own and no link, the file a plain one
// with one name and within kLeftFileLimit. Nothing for anything else, or for what is not a
// JSON object in well-formed UTF-8.
std::optional<nlohmann::json> read_left_by_script(const Platform& platform,
                                                  const std::string& folder, std::string_view name);

}  // namespace velmora
