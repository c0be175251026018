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

// A bridge whose router records what reached it, behind a receiver that hands it each call.
class WebMessages : public ::testing::Test {
 protected:
  static constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

  static std::string envelope(const json& id, const json& call) {
    return json{{"id", id}, {"call", call}}.dump();
  }
  static std::string call(std::string_view key, std::string_view command, const json& args) {
    return nlohmann::ordered_json{{"key", key}, {"command", command}, {"args", args}}.dump();
  }

  std::vector<std::string> routed_;
  const Bridge bridge_{std::string(kKey),
                       [this](std::string_view command, const json&) -> std::optional<Answer> {
                         routed_.emplace_back(command);
                         if (command != "status") return std::nullopt;
                         return Answer{true, R"({"running":false,"installed":true})"};
                       }};
  const std::function<Answer(std::string_view)> receive_ = [this](std::string_view call) {
    return bridge_.handle(call);
  };
};

TEST_F(WebMessages, AnswerCarriesTheCallNumberAndTheAnswerTextUntouched) {
  const auto reply = answer_web_message(receive_, envelope(7, call(kKey, "status", {})));
  ASSERT_TRUE(reply);
  EXPECT_EQ(
      json::parse(*reply),
      (json{{"id", 7}, {"success", true}, {"json", R"({"running":false,"installed":true})"}}));
  EXPECT_EQ(routed_, std::vector<std::string>{"status"});
}

TEST_F(WebMessages, UnknownCommandFailsWithItsName) {
  const auto reply = answer_web_message(receive_, envelope(1, call(kKey, "Status", {})));
  ASSERT_TRUE(reply);
  const json answer = json::parse(*reply);
  EXPECT_FALSE(answer["success"]);
  EXPECT_EQ(json::parse(answer["json"].get<std::string>()), R"(unknown command "Status")");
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
    const auto reply = answer_web_message(receive_, test.message);
    ASSERT_TRUE(reply) << test.what;
    EXPECT_EQ(json::parse(*reply),
              (json{{"id", 2}, {"success", false}, {"json", R"("call refused")"}}))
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
    EXPECT_FALSE(answer_web_message(receive_, message)) << message.substr(0, 80);
  }
  EXPECT_TRUE(routed_.empty());
}

}  // namespace
}  // namespace velmora::shell::webview2
