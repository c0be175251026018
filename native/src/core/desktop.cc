#include "core/desktop.h"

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

}  // namespace

std::string to_json(DesktopStatus status) {
  std::string json = R"({"installed":)";
  json += status.installed ? "true" : "false";
  json += R"(,"running":)";
  json += status.running ? "true" : "false";
  json += '}';
  return json;
}

bool listing_names_distro(std::string_view stdout_bytes, std::string_view stderr_bytes) {
  std::string text = decode_output(stdout_bytes);
  if (!stderr_bytes.empty()) {
    const std::string error_text = decode_output(stderr_bytes);
    if (!trim_white_space(error_text).empty()) {
      text += '\n';
      text += error_text;
    }
  }

  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    std::string_view line(text.data() + start,
                          (feed == std::string::npos ? text.size() : feed) - start);
    if (feed != std::string::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (trimmed_listing_line(line) == kDistroName) return true;
    if (feed == std::string::npos) break;
    start = feed + 1;
  }
  return false;
}

Expected<bool> check_distro_installed(ProcessRunner& processes) {
  const auto listing = processes.run_and_capture(wsl_program(), {"-l", "-q"}, kWslWaitLimit);
  if (!listing) {
    if (listing.error() == kProgramNotFound) return false;
    return Failure{listing.error()};
  }
  return listing_names_distro(listing->stdout_bytes, listing->stderr_bytes);
}

Expected<bool> check_distro_running(ProcessRunner& processes) {
  const auto listing =
      processes.run_and_capture(wsl_program(), {"--list", "--running", "--quiet"}, kWslWaitLimit);
  if (!listing) {
    if (listing.error() == kProgramNotFound) return false;
    return Failure{listing.error()};
  }
  // Only the listing itself: a message on standard error must not make a stopped distribution
  // look started, since the next run would start it.
  return listing_names_distro(listing->stdout_bytes, {});
}

Expected<bool> check_desktop_running(ProcessRunner& processes) {
  const auto probe = processes.run_and_wait(
      wsl_program(), inside_distro({"pgrep", "-x", kCompositor}), kWslWaitLimit);
  if (!probe) return Failure{probe.error()};
  return *probe == 0;
}

bool distro_installed(ProcessRunner& processes) {
  const auto installed = check_distro_installed(processes);
  return installed && *installed;
}

bool distro_running(ProcessRunner& processes) {
  const auto running = check_distro_running(processes);
  return running && *running;
}

bool desktop_running(ProcessRunner& processes) {
  const auto running = check_desktop_running(processes);
  return running && *running;
}

DesktopStatus status(ProcessRunner& processes) {
  // A distribution on the running list is registered; only a stopped one needs the full list.
  if (distro_running(processes)) return DesktopStatus{true, desktop_running(processes)};
  return DesktopStatus{distro_installed(processes), false};
}

Expected<DesktopStatus> open_desktop(ProcessRunner& processes) {
  const auto started = check_distro_running(processes);
  if (!started) return Failure{std::string(kCouldNotCheckPrefix) + started.error()};
  if (*started) {
    const auto running = check_desktop_running(processes);
    if (!running) return Failure{std::string(kCouldNotCheckPrefix) + running.error()};
    if (*running) return DesktopStatus{true, true};
  } else {
    // A stopped distribution has no desktop: once it is known to be there, launch.
    const auto installed = check_distro_installed(processes);
    if (!installed) return Failure{std::string(kCouldNotCheckPrefix) + installed.error()};
    if (!*installed) return Failure{std::string(kNotSetUp)};
  }
  const auto launch =
      processes.start_detached(wsl_program(), inside_distro({"bash", "-lc", kLauncher}));
  if (!launch) return Failure{std::string(kCouldNotStartPrefix) + launch.error()};
  return DesktopStatus{true, true};
}

DesktopStatus close_desktop(ProcessRunner& processes) {
  // A stopped distribution has nothing to stop, and the stop would start it. The outcome is
  // learnt from later status calls, so every failure of the stop is ignored.
  if (distro_running(processes)) {
    (void)processes.run_and_wait(wsl_program(), inside_distro({"pkill", "-x", kCompositor}),
                                 kWslWaitLimit);
  }
  return DesktopStatus{true, false};
}

}  // namespace velmora
