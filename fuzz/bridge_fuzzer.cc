// The bridge reads every message that the page posts, before the dispatcher sees anything.
// Messages are the page's own JSON text; the real dispatcher runs behind it on fake processes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/text.h"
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

  // The key counts only as the first member, written exactly as the bridge script writes it,
  // and the call's start alone says so, as the shell reads it before it copies anything.
  const bool keyed = message.starts_with("{\"key\":\"" + std::string(kKey) + "\"");
  FUZZ_CHECK(bridge.admits(message.substr(0, velmora::shell::kCallStartBytes)) == keyed);
  if (!keyed) {
    FUZZ_CHECK(routed == 0 && answer.json == "\"call refused\"" && fake.processes.runs.empty());
    return;
  }
  FUZZ_CHECK(routed <= 1);

  // A keyed call that a JSON reader takes, within the nesting bound and with a command name,
  // reaches the dispatcher; one nested too deeply never does.
  std::size_t depth = 0;
  const json call = json::parse(
      message,
      [&](int level, json::parse_event_t event, json&) {
        if (event == json::parse_event_t::object_start || event == json::parse_event_t::array_start)
          depth = std::max(depth, static_cast<std::size_t>(level) + 1);
        return true;
      },
      false);
  if (call.is_object() && call.contains("command") && call["command"].is_string()) {
    if (depth <= velmora::shell::kMaxCallDepth) FUZZ_CHECK(routed == 1);
  }
  if (depth > velmora::shell::kMaxCallDepth) FUZZ_CHECK(routed == 0);
  if (routed == 0) {
    FUZZ_CHECK(value == json(velmora::shell::kCallRefused) ||
               value == json(velmora::shell::kCallTooDeep));
  }
  // The page never gets more than 64 characters of an unknown name back.
  if (answer.json.starts_with("\"unknown command ")) {
    FUZZ_CHECK(velmora::utf8_to_utf32(value.get<std::string>()).size() <= 64 + 19);
  }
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
