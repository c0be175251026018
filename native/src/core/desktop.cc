#include "core/desktop.h"

#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace velmora {
namespace {

std::vector<std::string> inside_distro(std::initializer_list<std::string_view> command) {
  std::vector<std::string> args{"-d", std::string(kDistroName), "--"};
  for (std::string_view part : command) args.emplace_back(part);
  return args;
}

const std::string& wsl_program() {
  static const std::string program(kWslProgram);
  return program;
}

// Trims White_Space, then U+0000, once each: a blank uncovered by the second pass stays.
std::string trimmed_listing_line(std::string_view line) {
  std::string text = trim_white_space(line);
  const std::size_t first = text.find_first_not_of('\0');
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of('\0');
  return text.substr(first, last - first + 1);
}

// The decoded output, with a standard error that holds more than white space after it.
std::string listing_text(std::string_view stdout_bytes, std::string_view stderr_bytes) {
  std::string text = decode_output(stdout_bytes);
  if (!stderr_bytes.empty()) {
    const std::string error_text = decode_output(stderr_bytes);
    if (!trim_white_space(error_text).empty()) {
      text += '\n';
      text += error_text;
    }
  }
  return text;
}

// Calls `each` with every line: a line feed ends one, a CR right before it goes with it, and
// text after the last feed is a line when it is not empty. Stops when `each` says so.
template <class Each>
void for_each_line(std::string_view text, Each each) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    std::string_view line =
        text.substr(start, (feed == std::string::npos ? text.size() : feed) - start);
    if (feed != std::string::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!each(line)) return;
    if (feed == std::string::npos) return;
    start = feed + 1;
  }
}

std::unique_ptr<PendingCapture> start_running_list(ProcessRunner& processes) {
  return processes.start_capture(wsl_program(), {"--list", "--running", "--quiet"}, kWslWaitLimit);
}

std::unique_ptr<PendingCapture> start_full_list(ProcessRunner& processes) {
  return processes.start_capture(wsl_program(), {"-l", "-q"}, kWslWaitLimit);
}

// The running list's answer; a failure when it could not tell. A missing wsl.exe does tell:
// without it nothing runs.
Expected<bool> running_from(const Expected<CapturedRun>& listing) {
  if (!listing) {
    if (listing.error() == kProgramNotFound) return false;
    return Failure{listing.error()};
  }
  // Only the listing itself: a message on standard error must not make a stopped distribution
  // look started, since the next run would start it.
  return listing_names_distro(listing->stdout_bytes, {});
}

// What the full list tells: whether the name is on it, and why it could not be had when
// the listing failed (the run, or wsl.exe itself with a non-zero exit and no name).
struct Registration {
  bool installed = false;
  std::optional<std::string> detail;
};

Expected<Registration> registration_from(const Expected<CapturedRun>& listing) {
  if (!listing) {
    if (listing.error() == kProgramNotFound) {
      return Registration{false, std::string(kWslNotInstalled)};
    }
    return Failure{listing.error()};
  }
  if (listing_names_distro(listing->stdout_bytes, listing->stderr_bytes)) {
    return Registration{true, std::nullopt};
  }
  if (listing->exit_code == 0) return Registration{false, std::nullopt};
  std::string text = listing_failure_text(listing->stdout_bytes, listing->stderr_bytes);
  if (text.empty()) {
    text = "wsl.exe could not list the distributions (exit " +
           std::to_string(static_cast<std::int32_t>(listing->exit_code)) + ").";
  }
  return Registration{false, std::move(text)};
}

Expected<bool> desktop_up(ProcessRunner& processes) {
  const auto probe = processes.run_and_wait(
      wsl_program(), inside_distro({"pgrep", "-x", kCompositor}), kWslWaitLimit);
  if (!probe) return Failure{probe.error()};
  return *probe == 0;
}

}  // namespace

std::string to_json(const DesktopStatus& status) {
  std::string json = R"({"installed":)";
  json += status.installed ? "true" : "false";
  json += R"(,"running":)";
  json += status.running ? "true" : "false";
  if (status.detail) {
    json += R"(,"detail":)";
    json += nlohmann::json(*status.detail)
                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  json += '}';
  return json;
}

bool listing_names_distro(std::string_view stdout_bytes, std::string_view stderr_bytes) {
  const std::string text = listing_text(stdout_bytes, stderr_bytes);
  bool found = false;
  for_each_line(text, [&](std::string_view line) {
    found = trimmed_listing_line(line) == kDistroName;
    return !found;
  });
  return found;
}

std::string listing_failure_text(std::string_view stdout_bytes, std::string_view stderr_bytes) {
  std::string joined;
  for_each_line(listing_text(stdout_bytes, stderr_bytes), [&](std::string_view line) {
    const std::string trimmed = trimmed_listing_line(line);
    if (trimmed.empty()) return true;
    if (!joined.empty()) joined += '\n';
    joined += trimmed;
    return true;
  });
  // Characters are counted by their first bytes, so the cut never splits one.
  std::size_t characters = 0;
  for (std::size_t at = 0; at < joined.size(); ++at) {
    if ((static_cast<unsigned char>(joined[at]) & 0xC0) == 0x80) continue;
    if (characters++ == kDetailLimit) return joined.substr(0, at) + "\xE2\x80\xA6";  // …
  }
  return joined;
}

DesktopStatus status(ProcessRunner& processes) {
  auto running_list = start_running_list(processes);
  auto full_list = start_full_list(processes);
  const auto started = running_from(running_list->wait());
  // A distribution on the running list is registered; the full list then tells nothing more,
  // and whatever of it is still under way ends with it.
  if (started && *started) {
    const auto up = desktop_up(processes);
    return DesktopStatus{true, up && *up, std::nullopt};
  }
  const auto registered = registration_from(full_list->wait());
  if (!registered) return DesktopStatus{false, false, registered.error()};
  return DesktopStatus{registered->installed, false, registered->detail};
}

Expected<DesktopStatus> open_desktop(ProcessRunner& processes) {
  auto running_list = start_running_list(processes);
  auto full_list = start_full_list(processes);
  const auto started = running_from(running_list->wait());
  if (!started) return Failure{std::string(kCouldNotCheckPrefix) + started.error()};
  if (*started) {
    const auto up = desktop_up(processes);
    if (!up) return Failure{std::string(kCouldNotCheckPrefix) + up.error()};
    if (*up) return DesktopStatus{true, true, std::nullopt};
  } else {
    // A stopped distribution has no desktop: once it is known to be there, launch.
    const auto registered = registration_from(full_list->wait());
    if (!registered) return Failure{std::string(kCouldNotCheckPrefix) + registered.error()};
    if (!registered->installed) return Failure{std::string(kNotSetUp)};
  }
  const auto launch =
      processes.start_detached(wsl_program(), inside_distro({"bash", "-lc", kLauncher}));
  if (!launch) return Failure{std::string(kCouldNotStartPrefix) + launch.error()};
  return DesktopStatus{true, true, std::nullopt};
}

DesktopStatus close_desktop(ProcessRunner& processes) {
  // A stopped distribution has nothing to stop, and the stop would start it. The outcome is
  // learnt from later status calls, so every failure of the stop is ignored.
  const auto started = running_from(
      processes.run_and_capture(wsl_program(), {"--list", "--running", "--quiet"}, kWslWaitLimit));
  if (started && *started) {
    (void)processes.run_and_wait(wsl_program(), inside_distro({"pkill", "-x", kCompositor}),
                                 kWslWaitLimit);
  }
  return DesktopStatus{true, false, std::nullopt};
}

}  // namespace velmora
