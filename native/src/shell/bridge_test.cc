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
  Bridge bridge{std::string(kKey), [this](std::string_view command, const json& args) {
                  calls.push_back({std::string(command), args});
                  return answer;
                }};
  std::vector<RoutedCall> calls;
  std::optional<Answer> answer = Answer{true, "null"};
};

std::string message(const json& call) {
  return call.dump();
}

TEST_F(BridgeTest, PassesTheCallToTheRouterAndItsAnswerBackUntouched) {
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
  bridge.handle(message({{"key", kKey}, {"command", "status"}}));
  bridge.handle(message({{"key", kKey}, {"command", "status"}, {"args", nullptr}}));
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].args.is_null());
  EXPECT_TRUE(calls[1].args.is_null());
}

TEST_F(BridgeTest, RefusesEveryMessageWithoutTheRightKey) {
  std::string wrong_last(kKey);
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

TEST_F(BridgeTest, NamesAnUnknownCommandAsThePageSentIt) {
  answer = std::nullopt;
  const Answer reply = bridge.handle(message({{"key", kKey}, {"command", "Status \"x\""}}));
  EXPECT_FALSE(reply.success);
  EXPECT_EQ(json::parse(reply.json), json(R"(unknown command "Status "x"")"));
}

// The real dispatcher behind the bridge: its argument failures travel as failed calls.
TEST(BridgeWithDispatcher, ArgumentProblemsComeBackAsFailureTexts) {
  testkit::FakePlatform fake;
  DogfoodSlot slot;
  const Dispatcher dispatcher(fake.platform(), slot);
  const Bridge bridge(std::string(kKey), [&](std::string_view command, const json& args) {
    return dispatcher.dispatch(command, args);
  });
  struct Case {
    json call;
    std::string_view text;
  };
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
    json call = test.call;
    call["key"] = kKey;
    const Answer reply = bridge.handle(call.dump());
    EXPECT_FALSE(reply.success) << call;
    EXPECT_EQ(json::parse(reply.json), json(test.text)) << call;
  }
  EXPECT_TRUE(fake.processes.runs.empty());
  EXPECT_TRUE(fake.files.files.empty());
}

TEST(BridgeScript, CarriesTheKeyAndTheTransport) {
  const Bridge bridge(std::string(kKey), nullptr);
  const std::string script = bridge.script("() => (text) => window.sendSomewhere(text)");
  EXPECT_EQ(script.find("@KEY@"), std::string::npos);
  EXPECT_EQ(script.find("@TRANSPORT@"), std::string::npos);
  const std::size_t key_at = script.find(kKey);
  ASSERT_NE(key_at, std::string::npos);
  EXPECT_EQ(script.find(kKey, key_at + 1), std::string::npos);
  EXPECT_NE(script.find("(() => (text) => window.sendSomewhere(text))()"), std::string::npos);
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
  EXPECT_EQ(keys.size(), 8u);
}

TEST(KeysMatch, OnlyTheSameKey) {
  EXPECT_TRUE(keys_match("abc", "abc"));
  EXPECT_FALSE(keys_match("abd", "abc"));
  EXPECT_FALSE(keys_match("xbc", "abc"));
  EXPECT_FALSE(keys_match("ab", "abc"));
  EXPECT_FALSE(keys_match("abcd", "abc"));
  EXPECT_FALSE(keys_match("", "abc"));
}

}  // namespace
}  // namespace velmora::shell
