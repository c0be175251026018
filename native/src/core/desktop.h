#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "platform/process.h"

namespace velmora {

struct DesktopStatus {
  bool installed = false;
  bool running = false;
  bool operator==(const DesktopStatus&) const = default;
};

// {"installed":…,"running":…} with no white space, members in this order.
std::string to_json(DesktopStatus status);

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

// True when a line of the listing (after trimming) is exactly the distribution name.
bool listing_names_distro(std::string_view stdout_bytes, std::string_view stderr_bytes);

// The checks as open_desktop needs them: a failure when the run could not tell. A missing
// wsl.exe does tell: without it no distribution is registered.
Expected<bool> check_distro_installed(ProcessRunner& processes);
// Whether the distribution is on wsl.exe's list of running ones. Asked before anything runs
// inside it: a run inside starts a stopped distribution, and with it the WSL machine.
Expected<bool> check_distro_running(ProcessRunner& processes);
Expected<bool> check_desktop_running(ProcessRunner& processes);

// The checks as status reads them: a run that fails counts as "no".
bool distro_installed(ProcessRunner& processes);
bool distro_running(ProcessRunner& processes);
bool desktop_running(ProcessRunner& processes);
DesktopStatus status(ProcessRunner& processes);
Expected<DesktopStatus> open_desktop(ProcessRunner& processes);
DesktopStatus close_desktop(ProcessRunner& processes);

}  // namespace velmora
