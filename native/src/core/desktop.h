#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "platform/process.h"

namespace velmora {

struct DesktopStatus {
  bool installed = false;
  bool running = false;
  // Only when the registered distributions could not be listed: why, as WSL said it.
  std::optional<std::string> detail = std::nullopt;
  bool operator==(const DesktopStatus&) const = default;
};

// {"installed":…,"running":…} with no white space, members in this order, and "detail" after
// them when there is one.
std::string to_json(const DesktopStatus& status);

inline constexpr std::string_view kWslProgram = "wsl.exe";
inline constexpr std::string_view kDistroName = "velmora";
inline constexpr std::string_view kCompositor = "labwc";
inline constexpr std::string_view kLauncher = "/usr/local/bin/velmora-desktop";

// A wsl.exe that never exits would hold the window forever; past this the child is ended
// and the run counts as failed.
inline constexpr std::chrono::milliseconds kWslWaitLimit{30'000};

inline constexpr std::string_view kNotSetUp = "Velmora is not set up on this PC yet.";
inline constexpr std::string_view kCouldNotStartPrefix = "Could not start the Velmora desktop: ";
// A check whose wsl.exe failed or timed out tells nothing about the desktop; launching on
// its "no" would start a second desktop beside a running one.
inline constexpr std::string_view kCouldNotCheckPrefix = "Could not check the Velmora desktop: ";
// The detail of a status when there is no wsl.exe to ask.
inline constexpr std::string_view kWslNotInstalled = "WSL is not installed on this PC.";
// A detail longer than this many characters is cut there and "…" follows.
inline constexpr std::size_t kDetailLimit = 500;

// True when a line of the listing (after trimming) is exactly the distribution name.
bool listing_names_distro(std::string_view stdout_bytes, std::string_view stderr_bytes);

// What a wsl.exe wrote when it could not list: the listing's text without blank lines and
// with each line trimmed, joined by "\n", cut at kDetailLimit characters; empty when it
// wrote nothing but white space.
std::string listing_failure_text(std::string_view stdout_bytes, std::string_view stderr_bytes);

// Never fails: a run that could not tell counts as "no". The running list and the full list
// are asked at once; nothing runs inside the distribution unless the running list names it,
// since a run inside starts a stopped distribution, and with it the WSL machine.
DesktopStatus status(ProcessRunner& processes);
Expected<DesktopStatus> open_desktop(ProcessRunner& processes);
DesktopStatus close_desktop(ProcessRunner& processes);

}  // namespace velmora
