// The dispatcher takes any command name and argument object that the page sends; the fake
// platform stands in for processes and files, scripted from the input, so nothing real runs.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.h"
#include "core/dispatcher.h"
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

void check_call(FuzzedDataProvider& input) {
  // Input layout: command name, argument JSON text, LOCALAPPDATA and the captured output
  // bytes, the first three each ended by a backslash and another character. The last byte
  // scripts the platform's answers, the one before it the captured run's exit code.
  const auto script = input.ConsumeIntegral<std::uint8_t>();
  const auto exit_code = exit_code_from(input.ConsumeIntegral<std::uint8_t>());
  const std::string command = input.ConsumeRandomLengthString(64);
  const std::string args_text = input.ConsumeRandomLengthString(4096);
  const std::string base_folder = input.ConsumeRandomLengthString(256);
  const std::string output = input.ConsumeRemainingBytesAsString();
  const auto bit = [&](int n) { return (script >> n & 1) != 0; };

  velmora::testkit::FakePlatform fake;
  if (bit(0)) {
    fake.processes.capture_answers.push_back(velmora::Failure{"program not found"});
  } else if (bit(6)) {
    fake.processes.capture_answers.push_back(velmora::testkit::captured(exit_code, "", output));
  } else {
    fake.processes.capture_answers.push_back(velmora::testkit::captured(exit_code, output));
  }
  for (int i = 0; i < 2; ++i)
    fake.processes.wait_answers.push_back(std::uint32_t{bit(1) ? 0u : 1u});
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
  } else if (command == "restart_into_velmora") {
    if (answer->success) {
      // Only a boot switcher that ran and exited 0 is a success, and it ran the script just
      // written.
      FUZZ_CHECK(value == "rebooting" || value == "linux-entry-found");
      FUZZ_CHECK(exit_code == 0 && !bit(0) && fake.processes.runs.size() == 1);
      FUZZ_CHECK(fake.files.files.size() == 1);
      FUZZ_CHECK(fake.files.files.begin()->first.ends_with("boot-switch.ps1"));
    }
  } else if (command == "dogfood_write") {
    if (answer->success) {
      FUZZ_CHECK(value.is_null());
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
