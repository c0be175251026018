#include "shell/webview2/messages_webview2.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_config.h"
#include "shell/bridge.h"
#include "shell/webview2/text_webview2.h"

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

  // As the transport writes it: the number first.
  static std::string envelope(const json& id, const json& call) {
    return nlohmann::ordered_json{{"id", id}, {"call", call}}.dump();
  }
  static std::string call(std::string_view key, std::string_view command, const json& args) {
    return nlohmann::ordered_json{{"key", key}, {"command", command}, {"args", args}}.dump();
  }

  // What the backend and the shell do with one message, in one go.
  std::optional<json> reply_to(std::string_view message) {
    const std::wstring wide = widen(message);
    const std::optional<WebCall> web_call = read_web_call(wide);
    if (!web_call) return std::nullopt;
    const EscapedCall call(web_call->escaped_call);
    const std::optional<std::string> start = call.start(kCallStartBytes);
    const std::optional<std::string> text =
        start && bridge_.admits(*start) ? call.text() : std::nullopt;
    const Answer answer = text ? bridge_.handle(*text) : failure_answer(kCallRefused);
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
    const std::wstring message = widen(envelope(id, "text"));
    const auto web_call = read_web_call(message);
    ASSERT_TRUE(web_call) << id;
    EXPECT_EQ(web_call->id, id);
    EXPECT_EQ(EscapedCall(web_call->escaped_call).text(), "text");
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
        // The transport writes the number first.
        json{{"call", status}, {"id", 1}}.dump(), envelope("7", status), envelope(1.5, status),
        envelope(nullptr, status),
        // Not read at all: too deep for an envelope, or far larger than any call.
        "{\"id\":1,\"call\":" + std::string(10'000'000, '[') + std::string(10'000'000, ']') + "}",
        "{\"id\":1,\"call\":\"" + std::string(2 * kMaxCallBytes + 64, 'x') + "\"}"}) {
    EXPECT_FALSE(read_web_call(widen(message))) << message.substr(0, 80);
  }
  EXPECT_TRUE(routed_.empty());
}

TEST(WebCallText, IsTheCallAsTheTransportEscapedIt) {
  const struct {
    std::wstring escaped;  // as in the envelope, past the opening quote
    std::optional<std::string> text;
  } cases[] = {
      {L"plain\"}", "plain"},
      {L"\\\"\\\\\\/\\b\\f\\n\\r\\t\"}", "\"\\/\b\f\n\r\t"},
      {L"\\u00e9 \\u00E9 \u00e9\"}", "\u00e9 \u00e9 \u00e9"},
      {L"\\ud83d\\ude00\"}", "\U0001F600"},
      // A lone half, as JSON.stringify writes one, reads as U+FFFD.
      {L"a\\ud800b\"}", "a\uFFFDb"},
      {L"\"}", ""},
      // Not a JSON string that ends the envelope.
      {L"\\x\"}", std::nullopt},
      {L"\\u12\"}", std::nullopt},
      {L"\\u12g4\"}", std::nullopt},
      {L"line\nbreak\"}", std::nullopt},
      {L"unterminated", std::nullopt},
      {L"unterminated\\", std::nullopt},
      {L"text\"", std::nullopt},
      {L"text\"} ", std::nullopt},
      {L"text\",\"more\":1}", std::nullopt},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(EscapedCall(std::wstring_view(test.escaped)).text(), test.text)
        << narrow(test.escaped);
  }
  EXPECT_EQ(EscapedCall(std::nullopt).text(), std::nullopt);
  EXPECT_EQ(EscapedCall(std::nullopt).start(8), std::nullopt);
}

// What decides a refusal is the call's start: a large call is not unescaped past it.
TEST(WebCallText, ItsStartIsReadNoFurtherThanAsked) {
  std::wstring escaped = L"{\\\"key\\\":\\\"";
  escaped += std::wstring(50'000'000, L'a');
  escaped += L"\"}";
  const std::optional<std::string> start =
      EscapedCall(std::wstring_view(escaped)).start(kCallStartBytes);
  ASSERT_TRUE(start);
  EXPECT_GE(start->size(), kCallStartBytes);
  EXPECT_LE(start->size(), 3 * kCallStartBytes);
  EXPECT_TRUE(start->starts_with(R"({"key":"aaa)")) << *start;
  // Shorter than asked: all of it, even where it does not end well.
  EXPECT_EQ(EscapedCall(std::wstring_view(L"ab\\")).start(kCallStartBytes), "ab");
}

TEST_F(WebMessages, AReplyWithTextThatIsNotUtf8IsStillJson) {
  const json reply = json::parse(web_reply(1, Answer{false, "\"bad \xff\""}));
  EXPECT_EQ(reply["json"], "\"bad \xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace velmora::shell::webview2
