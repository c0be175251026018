// The bridge reads every message that the page posts, before the dispatcher sees anything.
// Messages are the page's own JSON text; the real dispatcher runs behind it on fake processes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "check.h"
#include "core/dispatcher.h"
#include "shell/bridge.h"
#include "testkit/fake_platform.h"
#include "utf8_reference.h"

namespace {

using nlohmann::json;

// The length of a drawn key; the fuzzer's own dictionary knows it, as a script would.
constexpr std::string_view kKey =
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

void check_message(std::string_view message) {
  velmora::testkit::FakePlatform fake;
  fake.processes.capture_answers.push_back(velmora::testkit::captured(0, "velmora\r\n"));
  fake.processes.wait_answers.push_back(std::uint32_t{1});
  velmora::DogfoodSlot slot;
  const velmora::Dispatcher dispatcher(fake.platform(), slot);

  int routed = 0;
  const velmora::shell::Bridge bridge(std::string(kKey),
                                      [&](std::string_view command, const json& args) {
                                        ++routed;
                                        return dispatcher.dispatch(command, args);
                                      });
  const velmora::Answer answer = bridge.handle(message);

  FUZZ_CHECK(velmora::fuzz::strict_utf8(answer.json).has_value());
  const json value = json::parse(answer.json, nullptr, false);
  FUZZ_CHECK(!value.is_discarded());
  if (!answer.success) FUZZ_CHECK(value.is_string());

  // Only a call with the right key and a command name reaches the dispatcher, and then once.
  const json call = json::parse(message, nullptr, false);
  const bool keyed = call.is_object() && call.contains("key") && call["key"] == kKey &&
                     call.contains("command") && call["command"].is_string();
  FUZZ_CHECK(routed == (keyed ? 1 : 0));
  if (!keyed) FUZZ_CHECK(answer.json == "\"call refused\"" && fake.processes.runs.empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    check_message(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exception escaped the bridge: %s\n", e.what());
    std::abort();
  }
  return 0;
}
