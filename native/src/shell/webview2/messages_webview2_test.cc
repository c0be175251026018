#include "shell/webview2/messages_webview2.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_config.h"
#include "shell/bridge.h"

namespace velmora::shell::webview2 {
namespace {

using nlohmann::json;

TEST(Response, CarriesTheContentTypeAndThePolicy) {
  const PageResponse page{200, "OK", "text/css; charset=utf-8", "body{}"};
  EXPECT_EQ(response_headers(page),
            "Content-Type: text/css; charset=utf-8\r\n"
            "Content-Security-Policy: " +
                std::string(app_config::kContentSecurityPolicy));
}

TEST(Response, ARequestWithoutItsOwnResponseIsStillAnsweredUnderThePolicy) {
  const PageResponse failed = unbuildable_response();
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(failed.body, "");
  EXPECT_EQ(response_headers(failed),
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Security-Policy: " +
                std::string(app_config::kContentSecurityPolicy));
}

// A bridge whose router records what reached it, behind the message path: the call read from
// the envelope, answered by the bridge, and the reply built for its number.
class WebMessages : public ::testing::Test {
 protected:
  static constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

  static std::string envelope(const json& id, const json& call) {
    return json{{"id", id}, {"call", call}}.dump();
  }
  static std::string call(std::string_view key, std::string_view command, const json& args) {
    return nlohmann::ordered_json{{"key", key}, {"command", command}, {"args", args}}.dump();
  }

  // What the backend does with one message, in one go.
  std::optional<json> reply_to(std::string_view message) {
    const std::optional<WebCall> web_call = read_web_message(message);
    if (!web_call) return std::nullopt;
    const Answer answer =
        web_call->call ? bridge_.handle(*web_call->call) : failure_answer(kCallRefused);
    return json::parse(web_reply(web_call->id, answer));
  }

  std::vector<std::string> routed_;
  const Bridge bridge_{std::string(kKey),
                       [this](std::string_view command, const json&) -> std::optional<Answer> {
                         routed_.emplace_back(command);
                         if (command != "status") return std::nullopt;
                         return Answer{true, R"({"running":false,"installed":true})"};
                       }};
};

TEST_F(WebMessages, AnswerCarriesTheCallNumberAndTheAnswerTextUntouched) {
  const auto reply = reply_to(envelope(7, call(kKey, "status", {})));
  ASSERT_TRUE(reply);
  EXPECT_EQ(
      *reply,
      (json{{"id", 7}, {"success", true}, {"json", R"({"running":false,"installed":true})"}}));
  EXPECT_EQ(routed_, std::vector<std::string>{"status"});
}

TEST_F(WebMessages, TheCallNumberIsKeptAsItCame) {
  for (const json& id : {json(0), json(-3), json(9007199254740991LL)}) {
    const auto web_call = read_web_message(envelope(id, "text"));
    ASSERT_TRUE(web_call) << id;
    EXPECT_EQ(web_call->id, id);
    EXPECT_EQ(web_call->call, "text");
    EXPECT_EQ(json::parse(web_reply(web_call->id, Answer{false, R"("x")"}))["id"], id);
  }
}

TEST_F(WebMessages, UnknownCommandFailsWithItsName) {
  const auto reply = reply_to(envelope(1, call(kKey, "Status", {})));
  ASSERT_TRUE(reply);
  EXPECT_FALSE((*reply)["success"]);
  EXPECT_EQ(json::parse((*reply)["json"].get<std::string>()), R"(unknown command "Status")");
}

TEST_F(WebMessages, RefusedWithoutReachingTheDispatcher) {
  const struct {
    const char* what;
    std::string message;
  } cases[] = {
      {"a wrong key", envelope(2, call("fedcba9876543210fedcba9876543210", "status", {}))},
      {"no key", envelope(2, json{{"command", "status"}}.dump())},
      {"a call that is not text", envelope(2, json{{"key", kKey}})},
  };
  for (const auto& test : cases) {
    const auto reply = reply_to(test.message);
    ASSERT_TRUE(reply) << test.what;
    EXPECT_EQ(*reply, (json{{"id", 2}, {"success", false}, {"json", R"("call refused")"}}))
        << test.what;
  }
  EXPECT_TRUE(routed_.empty());
}

TEST_F(WebMessages, MessagesWithoutCallNumberGetNoReply) {
  const std::string status = call(kKey, "status", {});
  for (const std::string& message :
       {std::string("not json"), std::string("[1,2]"), json{{"call", status}}.dump(),
        envelope("7", status), envelope(1.5, status), envelope(nullptr, status),
        // Not read at all: too deep for an envelope, or far larger than any call.
        "{\"id\":1,\"call\":" + std::string(10'000'000, '[') + std::string(10'000'000, ']') + "}",
        "{\"id\":1,\"call\":\"" + std::string(2 * kMaxCallBytes + 64, 'x') + "\"}"}) {
    EXPECT_FALSE(read_web_message(message)) << message.substr(0, 80);
  }
  EXPECT_TRUE(routed_.empty());
}

TEST_F(WebMessages, AReplyWithTextThatIsNotUtf8IsStillJson) {
  const json reply = json::parse(web_reply(1, Answer{false, "\"bad \xff\""}));
  EXPECT_EQ(reply["json"], "\"bad \xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace velmora::shell::webview2
