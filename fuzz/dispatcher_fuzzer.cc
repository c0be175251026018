// The dispatcher takes any command name and argument object that the page sends; the fake
// platform stands in for processes and files, scripted from the input, so nothing real runs.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "check.h"
#include "core/desktop.h"
#include "core/dispatcher.h"
#include "core/dogfood.h"
#include "testkit/fake_platform.h"
#include "utf8_reference.h"

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 5> kCommands{"status", "open_desktop", "close_desktop",
                                                    "restart_into_velmora", "dogfood_write"};
constexpr std::string_view kFolder = "/dogfood";

bool is_desktop_status(const json& value) {
  return value.is_object() && value.size() == 2 && value.contains("installed") &&
         value.contains("running") && value["installed"].is_boolean() &&
         value["running"].is_boolean();
}

// Every answer is JSON in well-formed UTF-8, a failure always a string.
json parsed_answer(const velmora::Answer& answer) {
  FUZZ_CHECK(velmora::fuzz::strict_utf8(answer.json).has_value());
  json value = json::parse(answer.json, nullptr, false);
  FUZZ_CHECK(!value.is_discarded());
  if (!answer.success) FUZZ_CHECK(value.is_string());
  return value;
}

// A captured run's exit code: small codes, and the top of the range for negative ones.
std::uint32_t exit_code_from(std::uint8_t byte) {
  return byte < 0xF0 ? byte : 0xFFFFFFFFu - (0xFFu - byte);
}

constexpr const char* kTimedOut = "Connection timed out (os error 110)";

using Kind = velmora::testkit::RecordedRun::Kind;

// What wsl.exe is asked, told apart by its arguments rather than by their order, so that the
// checks may run in any order or side by side.
bool is_running_listing(const velmora::testkit::RecordedRun& run) {
  return run.program == "wsl.exe" && run.kind == Kind::capture &&
         std::find(run.args.begin(), run.args.end(), "--running") != run.args.end();
}
bool inside_distro(const velmora::testkit::RecordedRun& run) {
  return run.program == "wsl.exe" && run.args.size() >= 3 && run.args[0] == "-d" &&
         run.args[1] == "velmora" && run.args[2] == "--";
}
bool runs_inside(const velmora::testkit::RecordedRun& run, std::string_view tool) {
  return inside_distro(run) && run.args.size() > 3 && run.args[3] == tool;
}

// The fake platform, answering each kind of question with its own scripted answer, and with
// runs and file writes that can throw as an exhausted heap does.
class ScriptedProcesses : public velmora::testkit::FakeProcessRunner {
 public:
  // The running listing, and any capture outside wsl.exe (the boot switcher's PowerShell).
  velmora::Expected<velmora::CapturedRun> first_capture =
      velmora::Failure{velmora::kProgramNotFound};
  // Every other listing of wsl.exe.
  velmora::Expected<velmora::CapturedRun> listing = velmora::Failure{velmora::kProgramNotFound};
  velmora::Expected<std::uint32_t> waited = velmora::Failure{velmora::kProgramNotFound};
  velmora::Outcome detached = velmora::Failure{velmora::kProgramNotFound};
  bool throw_on_capture = false;

  velmora::Expected<std::uint32_t> run_and_wait(const std::string& program,
                                                const std::vector<std::string>& args,
                                                velmora::WaitLimit limit) override {
    std::lock_guard lock(mutex_);
    runs.push_back({Kind::wait, program, args, limit});
    return waited;
  }
  velmora::Expected<velmora::CapturedRun> run_and_capture(const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          velmora::WaitLimit limit) override {
    std::lock_guard lock(mutex_);
    runs.push_back({Kind::capture, program, args, limit});
    if (throw_on_capture) throw std::bad_alloc();
    if (program == "wsl.exe" && !is_running_listing(runs.back())) return listing;
    return first_capture;
  }
  velmora::Outcome start_detached(const std::string& program,
                                  const std::vector<std::string>& args) override {
    std::lock_guard lock(mutex_);
    runs.push_back({Kind::detached, program, args, std::nullopt});
    return detached;
  }

 private:
  std::mutex mutex_;
};

class ThrowingFiles : public velmora::testkit::FakeFileSystem {
 public:
  bool throw_on_replace = false;
  velmora::Outcome replace_file(const std::string& path, std::string_view bytes) override {
    if (throw_on_replace) throw std::length_error("basic_string::_M_create");
    return FakeFileSystem::replace_file(path, bytes);
  }
};

struct FuzzPlatform {
  ScriptedProcesses processes;
  ThrowingFiles files;
  velmora::testkit::FakeEnvironment environment;
  velmora::Platform platform() { return velmora::Platform{processes, files, environment}; }
};

// What a listing tells: the distribution is on it, it is not, or the run could not tell (a
// missing wsl.exe does tell: without it nothing is registered).
struct Told {
  bool untold = false;
  bool named = false;
  std::string error;
};
Told told_by(const velmora::Expected<velmora::CapturedRun>& run, bool with_errors) {
  if (!run) return {run.error() != velmora::kProgramNotFound, false, run.error()};
  return {false,
          velmora::listing_names_distro(run->stdout_bytes, with_errors ? run->stderr_bytes : ""),
          ""};
}

std::size_t count_runs(const std::vector<velmora::testkit::RecordedRun>& runs,
                       const std::function<bool(const velmora::testkit::RecordedRun&)>& which) {
  return static_cast<std::size_t>(std::count_if(runs.begin(), runs.end(), which));
}

// A name as every command is named; an unknown one of this form may be a command the oracle
// does not know yet, any other never is one.
bool command_like(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(),
                                      [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

void check_call(FuzzedDataProvider& input) {
  // Input layout: command name, argument JSON text, LOCALAPPDATA and the captured output
  // bytes, the first three each ended by a backslash and another character. The last byte
  // scripts the platform's answers, the one before it the captured run's exit code, the one
  // before that the faults.
  const auto script = input.ConsumeIntegral<std::uint8_t>();
  const auto exit_byte = input.ConsumeIntegral<std::uint8_t>();
  const auto exit_code = exit_code_from(exit_byte);
  const auto faults = input.ConsumeIntegral<std::uint8_t>();
  const std::string command = input.ConsumeRandomLengthString(64);
  const std::string args_text = input.ConsumeRandomLengthString(4096);
  const std::string base_folder = input.ConsumeRandomLengthString(256);
  const std::string output = input.ConsumeRemainingBytesAsString();
  const auto bit = [&](int n) { return (script >> n & 1) != 0; };
  const auto fault = [&](int n) { return (faults >> n & 1) != 0; };

  // Faults: bits 0-1 how a failing capture fails, bit 2 the probe fails, bit 3 a capture
  // throws, bit 4 a file replacement throws, bit 5 the report content is set to the size
  // bound plus or minus a little, bits 6-7 what the full listing answers: nothing scripted
  // (no wsl.exe), the distribution, the same as the first capture, or the capture's failure.
  const char* const capture_failures[] = {velmora::kProgramNotFound, velmora::kOutputTooLarge,
                                          kTimedOut, velmora::kProgramNotFound};
  const std::string capture_failure = capture_failures[faults & 3];
  const bool capture_fails = bit(0);
  const bool probe_fails = fault(2);
  const bool throws = fault(3) || fault(4);

  FuzzPlatform fake;
  fake.processes.throw_on_capture = fault(3);
  fake.files.throw_on_replace = fault(4);
  // The boot switcher's folders are Windows ones, the report folder a POSIX one.
  if (command == "restart_into_velmora") fake.files.style = velmora::PathStyle::windows;
  fake.environment.variables["SystemRoot"] = "C:\\Windows";
  if (capture_fails) {
    fake.processes.first_capture = velmora::Failure{capture_failure};
  } else if (bit(6)) {
    fake.processes.first_capture = velmora::testkit::captured(exit_code, "", output);
  } else {
    fake.processes.first_capture = velmora::testkit::captured(exit_code, output);
  }
  switch (faults >> 6) {
    case 1:
      fake.processes.listing = velmora::testkit::captured(0, "velmora\r\n");
      break;
    case 2:
      fake.processes.listing = fake.processes.first_capture;
      break;
    case 3:
      fake.processes.listing = velmora::Failure{capture_failure};
      break;
    default:
      break;
  }
  if (probe_fails) {
    fake.processes.waited = velmora::Failure{kTimedOut};
  } else {
    fake.processes.waited = std::uint32_t{bit(1) ? 0u : 1u};
  }
  if (!bit(2)) fake.processes.detached = velmora::Done{};
  if (bit(4)) fake.files.directory_failure = "Permission denied (os error 13)";
  if (bit(5)) fake.files.write_failure = "No space left on device (os error 28)";
  // The system environment gives only values that are valid text.
  if (bit(7) && velmora::fuzz::strict_utf8(base_folder)) {
    fake.environment.variables["LOCALAPPDATA"] = base_folder;
  }
  velmora::DogfoodSlot slot;
  if (bit(3)) slot.fill(std::string(kFolder));

  json args = json::parse(args_text, nullptr, false);
  if (args.is_discarded()) args = nullptr;
  if (fault(5) && args.is_object() && args.contains("content")) {
    const auto delta = static_cast<std::ptrdiff_t>(exit_byte) - 128;
    args["content"] = std::string(velmora::kDogfoodContentLimit + delta, 'x');
  }

  const velmora::Dispatcher dispatcher(fake.platform(), slot);
  const auto answer = dispatcher.dispatch(command, args);

  bool known = false;
  for (std::string_view name : kCommands) known = known || command == name;
  if (known) FUZZ_CHECK(answer.has_value());

  if (!answer) {
    FUZZ_CHECK(!known);
    FUZZ_CHECK(fake.processes.runs.empty() && fake.files.writes == 0);
    // The caller answers with this text; it must survive the trip as a JSON string.
    const json text =
        parsed_answer(velmora::failure_answer(velmora::unknown_command_text(command)));
    if (velmora::fuzz::strict_utf8(command)) {
      FUZZ_CHECK(text.get<std::string>() == velmora::unknown_command_text(command));
    }
    return;
  }
  if (!known) {
    // A command this oracle does not know yet: named like one, and answering as every one does.
    FUZZ_CHECK(command_like(command));
    parsed_answer(*answer);
    return;
  }

  const json value = parsed_answer(*answer);
  // A command that threw answers with its own failure, and only then.
  const bool thrown =
      !answer->success &&
      (value == command + ": " + velmora::kOutOfMemory ||
       value.get<std::string>().starts_with(command + ": " + velmora::kUnexpectedError));
  if (!throws) FUZZ_CHECK(!thrown);
  if (thrown) return;
  const bool argument_failure =
      !answer->success && value.get<std::string>().starts_with(command + ": ");
  if (argument_failure) {
    FUZZ_CHECK(fake.processes.runs.empty() && fake.files.writes == 0);
    FUZZ_CHECK(fake.files.created_directories.empty());
  }

  const auto& runs = fake.processes.runs;
  const bool desktop_command =
      command == "status" || command == "open_desktop" || command == "close_desktop";
  if (desktop_command) {
    const Told running = told_by(fake.processes.first_capture, false);
    const Told installed = told_by(fake.processes.listing, true);
    const auto& probe = fake.processes.waited;
    const auto probes = count_runs(runs, [](const auto& run) { return runs_inside(run, "pgrep"); });
    const auto stops = count_runs(runs, [](const auto& run) { return runs_inside(run, "pkill"); });
    const auto launches = count_runs(runs, [](const auto& run) {
      return run.kind == Kind::detached && runs_inside(run, "bash");
    });
    // Every run is wsl.exe's, bounded in time unless it is the detached launch; the running
    // listing is asked exactly once.
    for (const auto& run : runs) {
      FUZZ_CHECK(run.program == "wsl.exe");
      if (run.kind != Kind::detached) FUZZ_CHECK(run.limit == velmora::kWslWaitLimit);
    }
    FUZZ_CHECK(count_runs(runs, is_running_listing) == 1);
    // Inside the distribution run only the probe, the stop and the launch; the first two only
    // in a distribution that the running listing named, since any run inside starts it.
    FUZZ_CHECK(count_runs(runs, inside_distro) == probes + stops + launches);
    FUZZ_CHECK(count_runs(runs, [](const auto& run) { return run.kind == Kind::detached; }) ==
               launches);
    if (!running.named) FUZZ_CHECK(probes == 0 && stops == 0);
    // The launch comes after every check that it rests on.
    if (launches > 0) FUZZ_CHECK(runs.back().kind == Kind::detached);

    if (command == "status") {
      FUZZ_CHECK(answer->success && is_desktop_status(value));
      FUZZ_CHECK(stops == 0 && launches == 0);
      FUZZ_CHECK(probes == (running.named ? 1u : 0u));
      FUZZ_CHECK(value["running"] == (running.named && probe && *probe == 0));
      FUZZ_CHECK(value["installed"] == (running.named || installed.named));
    } else if (command == "close_desktop") {
      FUZZ_CHECK(answer->success && value == json({{"installed", true}, {"running", false}}));
      FUZZ_CHECK(probes == 0 && launches == 0);
      FUZZ_CHECK(stops == (running.named ? 1u : 0u));
    } else {
      FUZZ_CHECK(stops == 0);
      FUZZ_CHECK(probes == (running.named ? 1u : 0u));
      // A check that could not tell never leads to a launch, and says so: a "no" from it could
      // start a second desktop beside a running one.
      std::optional<std::string> untold;
      bool launch = false;
      bool not_set_up = false;
      if (running.untold) {
        untold = running.error;
      } else if (running.named) {
        if (!probe) {
          untold = probe.error();
        } else {
          launch = *probe != 0;
        }
      } else if (installed.untold) {
        untold = installed.error;
      } else {
        launch = installed.named;
        not_set_up = !installed.named;
      }
      FUZZ_CHECK(launches == (launch ? 1u : 0u));
      if (untold) {
        FUZZ_CHECK(!answer->success &&
                   value == std::string(velmora::kCouldNotCheckPrefix) + *untold);
      } else if (not_set_up) {
        FUZZ_CHECK(!answer->success && value == std::string(velmora::kNotSetUp));
      } else if (launch && !fake.processes.detached) {
        FUZZ_CHECK(!answer->success && value == std::string(velmora::kCouldNotStartPrefix) +
                                                    fake.processes.detached.error());
      } else {
        FUZZ_CHECK(answer->success && value == json({{"installed", true}, {"running", true}}));
      }
    }
  } else if (command == "restart_into_velmora") {
    if (answer->success) {
      // Only a boot switcher that ran and exited 0 is a success, and it ran the script just
      // written.
      FUZZ_CHECK(value == "rebooting" || value == "linux-entry-found");
      FUZZ_CHECK(exit_code == 0 && !bit(0) && fake.processes.runs.size() == 1);
      FUZZ_CHECK(fake.files.files.size() == 1);
      const std::string& written = fake.files.files.begin()->first;
      const bool separated = base_folder.ends_with('\\') || base_folder.ends_with('/');
      FUZZ_CHECK(written ==
                 base_folder + (separated ? "" : "\\") + "Velmora Switch\\boot-switch.ps1");
      // A folder that names one place, whatever the current one: "X:\" or "\\".
      const auto separator = [](char c) { return c == '\\' || c == '/'; };
      FUZZ_CHECK(written.size() >= 3 && ((separator(written[0]) && separator(written[1])) ||
                                         (std::isalpha(static_cast<unsigned char>(written[0])) &&
                                          written[1] == ':' && separator(written[2]))));
      // What runs elevated is named by its full path, whatever the folder held.
      const auto& outer = fake.processes.runs[0];
      FUZZ_CHECK(outer.program == "powershell.exe" && outer.args.size() == 5);
      FUZZ_CHECK(outer.args[4].starts_with(
          "$ErrorActionPreference = 'Stop'; $p = Start-Process -FilePath "
          "'C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe' -ArgumentList @("));
    }
  } else if (command == "dogfood_write") {
    if (answer->success) {
      FUZZ_CHECK(value.is_null());
      FUZZ_CHECK(args.at("content").get<std::string>().size() <= velmora::kDogfoodContentLimit);
      const std::string file_name = velmora::dogfood_file_name(args.at("name").get<std::string>());
      FUZZ_CHECK(!velmora::is_windows_device_name(file_name.substr(0, file_name.size() - 5)));
      FUZZ_CHECK(fake.files.files.size() == 1);
      const auto& [path, content] = *fake.files.files.begin();
      FUZZ_CHECK(content == args.at("content").get<std::string>());
      // Directly inside the folder, whatever the name held.
      FUZZ_CHECK(path.starts_with(std::string(kFolder) + "/"));
      FUZZ_CHECK(path.find('/', kFolder.size() + 1) == std::string::npos);
    } else {
      FUZZ_CHECK(fake.files.writes == 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  try {
    check_call(input);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exception escaped the dispatcher: %s\n", e.what());
    std::abort();
  }
  return 0;
}
