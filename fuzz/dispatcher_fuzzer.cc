// The dispatcher takes any command name and argument object that the page sends; the fake
// platform stands in for processes and files, scripted from the input, so nothing real runs.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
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

// A detail, a string, comes only with a distribution that could not be listed.
bool is_desktop_status(const json& value) {
  if (!value.is_object() || !value.contains("installed") || !value.contains("running") ||
      !value["installed"].is_boolean() || !value["running"].is_boolean()) {
    return false;
  }
  if (value.size() == 2) return true;
  return value.size() == 3 && value.contains("detail") && value["detail"].is_string() &&
         value["installed"] == false && value["running"] == false;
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

// The fake platform, with runs and file writes that can throw as an exhausted heap does.
class ThrowingProcesses : public velmora::testkit::FakeProcessRunner {
 public:
  bool throw_on_capture = false;
  velmora::Expected<velmora::CapturedRun> run_and_capture(const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          velmora::WaitLimit limit) override {
    if (throw_on_capture) throw std::bad_alloc();
    return FakeProcessRunner::run_and_capture(program, args, limit);
  }
  std::unique_ptr<velmora::PendingCapture> start_capture(const std::string& program,
                                                         const std::vector<std::string>& args,
                                                         velmora::WaitLimit limit) override {
    if (throw_on_capture) throw std::bad_alloc();
    return FakeProcessRunner::start_capture(program, args, limit);
  }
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
  ThrowingProcesses processes;
  ThrowingFiles files;
  velmora::testkit::FakeEnvironment environment;
  velmora::Platform platform() { return velmora::Platform{processes, files, environment}; }
};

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
  // bound plus or minus a little.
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
    fake.processes.capture_answers.push_back(velmora::Failure{capture_failure});
  } else if (bit(6)) {
    fake.processes.capture_answers.push_back(velmora::testkit::captured(exit_code, "", output));
  } else {
    fake.processes.capture_answers.push_back(velmora::testkit::captured(exit_code, output));
  }
  for (int i = 0; i < 2; ++i) {
    if (probe_fails) {
      fake.processes.wait_answers.push_back(velmora::Failure{kTimedOut});
    } else {
      fake.processes.wait_answers.push_back(std::uint32_t{bit(1) ? 0u : 1u});
    }
  }
  if (!bit(2)) fake.processes.detached_answers.push_back(velmora::Done{});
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
  FUZZ_CHECK(answer.has_value() == known);

  if (!known) {
    FUZZ_CHECK(fake.processes.runs.empty() && fake.files.writes == 0);
    // The caller answers with this text; it must survive the trip as a JSON string.
    const json text =
        parsed_answer(velmora::failure_answer(velmora::unknown_command_text(command)));
    if (velmora::fuzz::strict_utf8(command)) {
      FUZZ_CHECK(text.get<std::string>() == velmora::unknown_command_text(command));
    }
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

  if (command == "status") {
    FUZZ_CHECK(answer->success && is_desktop_status(value));
  } else if (command == "close_desktop") {
    FUZZ_CHECK(answer->success && value == json({{"installed", true}, {"running", false}}));
  } else if (command == "open_desktop") {
    if (answer->success) FUZZ_CHECK(value == json({{"installed", true}, {"running", true}}));
    // A check that could not tell never leads to a launch, and says so.
    bool probed = false;
    for (const auto& run : fake.processes.runs) {
      probed = probed || run.kind == velmora::testkit::RecordedRun::Kind::wait;
    }
    const bool untold =
        (capture_fails && capture_failure != velmora::kProgramNotFound) || (probe_fails && probed);
    if (untold) {
      FUZZ_CHECK(!answer->success);
      FUZZ_CHECK(value.get<std::string>().starts_with(velmora::kCouldNotCheckPrefix));
      for (const auto& run : fake.processes.runs) {
        FUZZ_CHECK(run.kind != velmora::testkit::RecordedRun::Kind::detached);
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
