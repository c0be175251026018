/*
 * Drives the bridge with message texts as a page would send them and checks both the answer and
 * what reached the router. The fixture's router records each call and returns a preset answer, so
 * an empty record proves that a message was stopped before routing. The tests follow the order of
 * the checks in `handle`: key, size, depth, lone surrogates, then command and arguments. Later
 * tests put the real dispatcher behind the bridge and cover the generated script, the drawn key
 * and the key comparison.
 */
#include "shell/bridge.h"

#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/fake_platform.h"

namespace velmora::shell {
namespace {

using nlohmann::json;

constexpr std::string_view kKey =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

struct RoutedCall {
  std::string command;
  json args;
};

class BridgeTest : public ::testing::Test {
 protected:
  // The router uses `calls` and `answer`, which are declared after the bridge; that works because
  // it runs only inside `handle`, once the whole fixture exists.
  Bridge bridge{std::string(kKey), [this](std::string_view command, const json& args) {
                  calls.push_back({std::string(command), args});
                  return answer;
                }};
  std::vector<RoutedCall> calls;
  // What the router returns next. Setting it to nothing plays a router that does not know the
  // command.
  std::optional<Answer> answer = Answer{true, "null"};
};

// Members in the order given, as the bridge script writes them: the key first.
std::string message(const nlohmann::ordered_json& call) {
  // `dump()` without an indent writes no blanks, which the key check needs: it accepts only the
  // exact opening {"key":".
  return call.dump();
}

// Joins raw JSON text, for calls whose escapes or nesting must reach the bridge exactly as
// written.
std::string keyed(std::string_view rest) {
  return "{\"key\":\"" + std::string(kKey) + "\"," + std::string(rest) + "}";
}

// `nested(2)` is "[[]]".
std::string nested(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST_F(BridgeTest, PassesTheCallToTheRouterAndItsAnswerBackUntouched) {
  // "zeta" stands before "alpha" on purpose: parsing the answer into a `json` and writing it again
  // would sort the members and fail the comparison.
  answer = Answer{true, R"({"zeta":1,"alpha":{"b":2,"a":[3]}})"};
  const Answer reply =
      bridge.handle(message({{"key", kKey}, {"command", "status"}, {"args", {{"dryRun", true}}}}));
  EXPECT_TRUE(reply.success);
  EXPECT_EQ(reply.json, R"({"zeta":1,"alpha":{"b":2,"a":[3]}})");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].command, "status");
  EXPECT_EQ(calls[0].args, json({{"dryRun", true}}));

  answer = Answer{false, R"("Could not start the Velmora desktop: program not found")"};
  const Answer failed = bridge.handle(message({{"key", kKey}, {"command", "open_desktop"}}));
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.json, answer->json);
}

TEST_F(BridgeTest, MissingArgumentsReachTheRouterAsNull) {
  // One call leaves `args` out, the other sends null; the router cannot tell them apart.
  bridge.handle(message({{"key", kKey}, {"command", "status"}}));
  bridge.handle(message({{"key", kKey}, {"command", "status"}, {"args", nullptr}}));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].args.is_null());
  EXPECT_TRUE(calls[1].args.is_null());
}

TEST_F(BridgeTest, RefusesEveryMessageWithoutTheRightKey) {
  std::string wrong_last(kKey);
  // The real key ends in 'f'. The length stays right, so the difference is found only by comparing
  // the characters up to the last.
  wrong_last.back() = '0';
  const std::string refused[] = {
      message({{"command", "status"}}),
      message({{"key", nullptr}, {"command", "status"}}),
      message({{"key", 12}, {"command", "status"}}),
      message({{"key", ""}, {"command", "status"}}),
      message({{"key", wrong_last}, {"command", "status"}}),
      message({{"key", kKey.substr(1)}, {"command", "status"}}),
      message({{"key", std::string(kKey) + "0"}, {"command", "status"}}),
      message({{"key", json::array({kKey})}, {"command", "status"}}),
      message({{"KEY", kKey}, {"command", "status"}}),
      // The bridge script sends the key first; a key anywhere else is not looked for.
      message({{"command", "status"}, {"key", kKey}}),
      message({{"args", nullptr}, {"key", kKey}, {"command", "status"}}),
      " " + message({{"key", kKey}, {"command", "status"}}),
      "{ \"key\":\"" + std::string(kKey) + "\",\"command\":\"status\"}",
      "{\"key\":\"" + std::string(kKey.substr(0, 10)) + "\\u0035" + std::string(kKey.substr(11)) +
          "\",\"command\":\"status\"}",
      // Malformed: the bridge script always sends an object with a command name.
      message({{"key", kKey}}),
      message({{"key", kKey}, {"command", 5}}),
      message(json::array({kKey, "status"})),
      message(kKey),
      "",
      "{\"key\":\"" + std::string(kKey) + "\",\"command\":\"status\"",
      "{\"key\":\"" + std::string(kKey) + "\",\"command\":\"st\xff\"}",
  };
  for (const std::string& text : refused) {
    const Answer reply = bridge.handle(text);
    EXPECT_FALSE(reply.success) << text;
    EXPECT_EQ(reply.json, "\"call refused\"") << text;
  }
  EXPECT_TRUE(calls.empty());
}

// A stranger's message is refused on its first bytes, whatever its size or shape; the memory
// it would take to read it whole is what this guards.
TEST_F(BridgeTest, RefusesKeylessMessagesOfAnySizeOrDepth) {
  // One byte over the limit, yet the expected answer is the plain refusal and not `kCallTooLarge`:
  // the key is checked before the size.
  const std::string huge(kMaxCallBytes + 1, ' ');
  // The first two do hold the right key, but at the end, where it is not looked for. The last
  // opens a key that never closes; the search for its quote gives up after 65 characters.
  const std::string refused[] = {
      "{\"command\":\"status\",\"args\":\"" + std::string(kMaxCallBytes, 'x') + "\",\"key\":\"" +
          std::string(kKey) + "\"}",
      "{\"command\":\"status\",\"args\":" + nested(10'000'000) + ",\"key\":\"" + std::string(kKey) +
          "\"}",
      nested(10'000'000),
      huge,
      "{\"key\":\"" + std::string(1u << 20, '0'),
  };
  for (const std::string& text : refused) {
    const Answer reply = bridge.handle(text);
    // Only the start is printed, since a failing message can be over 128 MiB long.
    EXPECT_FALSE(reply.success) << text.substr(0, 80);
    EXPECT_EQ(reply.json, "\"call refused\"") << text.substr(0, 80);
  }
  EXPECT_TRUE(calls.empty());
}

TEST_F(BridgeTest, BoundsTheSizeAndDepthOfKeyedCalls) {
  struct Case {
    std::string message;
    std::optional<std::string_view> failure;  // nothing: the call reaches the router
  };
  // The call object is the first level, so arguments may nest one level less.
  const std::string deepest = keyed(R"("command":"status","args":)" + nested(kMaxCallDepth - 1));
  // The call object and 64 arrays make 65 levels; `deepest` has 1 + 63 = 64 and passes.
  const std::string too_deep = keyed(R"("command":"status","args":)" + nested(kMaxCallDepth));
  // 2000 openings that never close: counted as structure they would break the depth limit at once.
  const std::string brackets = std::string(1000, '[') + std::string(1000, '{');
  const std::string smallest = keyed(R"("command":"status")");
  // Blanks after the closing brace are valid JSON, so the padding changes the size alone, to
  // exactly `kMaxCallBytes`.
  const std::string largest = smallest + std::string(kMaxCallBytes - smallest.size(), ' ');
  // The call with ten million levels is about 20 MB, below the size limit, so it is the depth
  // check that answers. That check counts brackets in a loop and needs no stack for them.
  const Case cases[] = {
      {deepest, std::nullopt},
      {too_deep, kCallTooDeep},
      {keyed(R"("command":"status","args":)" + nested(10'000'000)), kCallTooDeep},
      // Brackets in strings, also after an escaped quote, are text.
      {keyed(R"("command":"status","args":{"name":")" + brackets + R"(\")" + brackets + "\"}"),
       std::nullopt},
      {largest + " ", kCallTooLarge},
  };
  for (const Case& test : cases) {
    calls.clear();
    const Answer reply = bridge.handle(test.message);
    if (test.failure) {
      EXPECT_FALSE(reply.success) << test.message.substr(0, 120);
      // The answer is JSON text, so it is parsed back to compare the message without its quotes.
      EXPECT_EQ(json::parse(reply.json), json(std::string(*test.failure)));
      EXPECT_TRUE(calls.empty());
    } else {
      EXPECT_TRUE(reply.success) << test.message.substr(0, 120) << reply.json;
      EXPECT_EQ(calls.size(), 1u);
    }
  }
}

// JSON.stringify writes an unpaired surrogate as an escape; the call is the page's own, so it
// must not be refused as a stranger's. The lone half reads as U+FFFD.
TEST_F(BridgeTest, ReadsALoneSurrogateAsTheReplacementCharacter) {
  struct Case {
    std::string_view escaped;
    std::string read;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {R"(\ud800)", fffd},
      {R"(\uDBFF)", fffd},
      {R"(\udc00)", fffd},
      {R"(a\ud800\u0041)", "a" + fffd + "A"},
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {R"(\ud800\ud83d\ude00\udfff)", fffd + "\xF0\x9F\x98\x80" + fffd},
      {R"(\ude00\ud83d)", fffd + fffd},
      {R"(x\ud800)", "x" + fffd},
      // An escaped backslash before "ud800" is no escape at all.
      {R"(\\ud800)", "\\ud800"},
  };
  for (const Case& test : cases) {
    calls.clear();
    const Answer reply = bridge.handle(keyed(R"("command":"dogfood_write","args":{"name":")" +
                                             std::string(test.escaped) + R"(","content":"{}"})"));
    EXPECT_TRUE(reply.success) << test.escaped << reply.json;
    // An assertion, because the next line reads `calls[0]`.
    ASSERT_EQ(calls.size(), 1u) << test.escaped;
    EXPECT_EQ(calls[0].args.at("name"), json(test.read)) << test.escaped;
  }

  answer = std::nullopt;
  // The command name is repaired like an argument, so the failure text quotes it with U+FFFD.
  const Answer unknown = bridge.handle(keyed(R"("command":"st\ud800us")"));
  EXPECT_FALSE(unknown.success);
  EXPECT_EQ(json::parse(unknown.json), json("unknown command \"st" + fffd + "us\""));
}

TEST_F(BridgeTest, CutsALongUnknownNameInItsAnswer) {
  answer = std::nullopt;
  // The first 64 characters differ from the rest, so the answer shows exactly where the cut falls;
  // an ellipsis (U+2026) takes the place of the megabyte after it.
  const std::string name = std::string(64, 'n') + std::string(1u << 20, 'x');
  const Answer reply = bridge.handle(message({{"key", kKey}, {"command", name}}));
  EXPECT_FALSE(reply.success);
  EXPECT_EQ(json::parse(reply.json),
            json("unknown command \"" + std::string(64, 'n') + "\xE2\x80\xA6\""));
}

TEST_F(BridgeTest, NamesAnUnknownCommandAsThePageSentIt) {
  answer = std::nullopt;
  const Answer reply = bridge.handle(message({{"key", kKey}, {"command", "Status \"x\""}}));
  EXPECT_FALSE(reply.success);
  // The name's own quotes stand unescaped inside the text; escaping happens once, when the whole
  // text becomes a JSON string.
  EXPECT_EQ(json::parse(reply.json), json(R"(unknown command "Status "x"")"));
}

// The real dispatcher behind the bridge: its argument failures travel as failed calls.
TEST(BridgeWithDispatcher, ArgumentProblemsComeBackAsFailureTexts) {
  testkit::FakePlatform fake;
  DogfoodSlot slot;
  const Dispatcher dispatcher(fake.platform(), slot);
  // The router holds the dispatcher by reference, so the dispatcher is declared first and outlives
  // the bridge.
  const Bridge bridge(std::string(kKey), [&](std::string_view command, const json& args) {
    return dispatcher.dispatch(command, args);
  });
  struct Case {
    json call;
    std::string_view text;
  };
  // The string "false" is not converted to a boolean, and the blank after "status " is not
  // trimmed.
  const Case cases[] = {
      {{{"command", "restart_into_velmora"}}, "restart_into_velmora: missing argument \"dryRun\""},
      {{{"command", "restart_into_velmora"}, {"args", {{"dryRun", "false"}}}},
       "restart_into_velmora: argument \"dryRun\" must be a boolean"},
      {{{"command", "dogfood_write"}, {"args", {{"name", 5}, {"content", "x"}}}},
       "dogfood_write: argument \"name\" must be a string"},
      {{{"command", "dogfood_write"}, {"args", {{"name", "probe"}}}},
       "dogfood_write: missing argument \"content\""},
      {{{"command", "dogfood_write"}, {"args", {{"name", "probe"}, {"content", "{}"}}}},
       "dogfood mode is not active"},
      {{{"command", "status "}}, "unknown command \"status \""},
  };
  for (const Case& test : cases) {
    // The key goes in first and `ordered_json` keeps it there. The other members come out of a
    // sorted `json`, "args" before "command", which does no harm: the bridge finds those by name.
    nlohmann::ordered_json call = {{"key", kKey}};
    for (const auto& [member, value] : test.call.items()) call[member] = value;
    const Answer reply = bridge.handle(call.dump());
    EXPECT_FALSE(reply.success) << call;
    EXPECT_EQ(json::parse(reply.json), json(test.text)) << call;
  }
  // No failed call may leave a trace: nothing was run and no file appeared.
  EXPECT_TRUE(fake.processes.runs.empty());
  EXPECT_TRUE(fake.files.files.empty());
}

TEST(BridgeScript, CarriesTheKeyTheLanguageAndTheTransport) {
  // An empty router is enough here, as `script` never calls it.
  const Bridge bridge(std::string(kKey), nullptr);
  // A transport that names a placeholder keeps it: the transport goes in last.
  const std::string script =
      bridge.script("() => (text) => window.sendSomewhere(text, '@LANGUAGE@')", "zh-Hans");
  EXPECT_EQ(script.find("@KEY@"), std::string::npos);
  EXPECT_EQ(script.find("@TRANSPORT@"), std::string::npos);
  EXPECT_NE(script.find("const language = \"zh-Hans\";"), std::string::npos);
  const std::size_t key_at = script.find(kKey);
  ASSERT_NE(key_at, std::string::npos);
  // The key appears in one place only.
  EXPECT_EQ(script.find(kKey, key_at + 1), std::string::npos);
  EXPECT_NE(script.find("(() => (text) => window.sendSomewhere(text, '@LANGUAGE@'))()"),
            std::string::npos);
}

TEST(BridgeKey, Is256RandomBitsInHex) {
  std::set<std::string> keys;
  for (int i = 0; i < 8; ++i) {
    const Expected<std::string> key = draw_bridge_key();
    ASSERT_TRUE(key) << key.error();
    EXPECT_EQ(key->size(), 64u);
    EXPECT_EQ(key->find_first_not_of("0123456789abcdef"), std::string::npos) << *key;
    keys.insert(*key);
  }
  // A set drops duplicates, so eight entries mean that all eight draws differed.
  EXPECT_EQ(keys.size(), 8u);
}

TEST(KeysMatch, OnlyTheSameKey) {
  EXPECT_TRUE(keys_match("abc", "abc"));
  // Differences at the last and at the first character both count, and neither a prefix nor a
  // longer text passes for the key.
  EXPECT_FALSE(keys_match("abd", "abc"));
  EXPECT_FALSE(keys_match("xbc", "abc"));
  EXPECT_FALSE(keys_match("ab", "abc"));
  EXPECT_FALSE(keys_match("abcd", "abc"));
  EXPECT_FALSE(keys_match("", "abc"));
}

}  // namespace
}  // namespace velmora::shell
