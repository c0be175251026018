/*
 * Checks the origin test, the path keys, the response headers and the bridge's message handling
 * with plain strings. The message tests share a fixture with a real Bridge whose router notes each
 * command it is given. They can therefore tell a call that was refused on the way from one that
 * was routed and then failed.
 */
#include "shell/webview2/rules_webview2.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app_config.h"

namespace velmora::shell::webview2 {
namespace {

using nlohmann::json;

// The look-alikes share the origin's leading text but go on with something other than a slash,
// such as a dot, a letter or a port. The last but one contains the origin without starting with
// it.
TEST(Origin, OnlyAddressesUnderTheOriginBelongToIt) {
  const struct {
    const char* uri;
    bool inside;
  } cases[] = {
      {"https://velmora.localhost/index.html", true},
      {"https://velmora.localhost/", true},
      {"https://velmora.localhost", false},
      {"https://velmora.localhost.example.com/index.html", false},
      {"https://velmora.localhostx/index.html", false},
      {"https://velmora.localhost:8443/index.html", false},
      {"http://velmora.localhost/index.html", false},
      {"https://example.com/https://velmora.localhost/", false},
      {"", false},
  };
  for (const auto& test : cases) EXPECT_EQ(inside_origin(test.uri), test.inside) << test.uri;
}

// The cut is at whichever mark comes first: "/a?b#c" becomes "/a". An address outside the origin
// gives no path at all, which differs from the root's "/".
TEST(Origin, RequestsMapToPathKeysWithoutQueryOrFragment) {
  const struct {
    const char* uri;
    std::optional<std::string> path;
  } cases[] = {
      {"https://velmora.localhost/index.html", "/index.html"},
      {"https://velmora.localhost/main.js?v=1", "/main.js"},
      {"https://velmora.localhost/style.css#top", "/style.css"},
      {"https://velmora.localhost/a?b#c", "/a"},
      {"https://velmora.localhost/", "/"},
      {"https://velmora.localhost.example.com/index.html", std::nullopt},
      {"https://example.com/index.html", std::nullopt},
  };
  for (const auto& test : cases) EXPECT_EQ(page_path_of(test.uri), test.path) << test.uri;
}

// The last header has no CR LF after it, so the exact comparison also fails if a trailing line
// break is added.
TEST(Response, CarriesTheContentTypeAndThePolicy) {
  const PageResponse page{200, "OK", "text/css; charset=utf-8", "body{}"};
  EXPECT_EQ(response_headers(page),
            "Content-Type: text/css; charset=utf-8\r\n"
            "Content-Security-Policy: " +
                std::string(app_config::kContentSecurityPolicy));
}

// A bridge whose router records what reached it.
class WebMessages : public ::testing::Test {
 protected:
  static constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";
  static constexpr std::string_view kPage = "https://velmora.localhost/index.html";

  // Both parts are JSON values rather than an int and a string, so that tests can also build
  // envelopes with the wrong types.
  static std::string envelope(const json& id, const json& call) {
    return json{{"id", id}, {"call", call}}.dump();
  }
  // Returns text, which goes into the envelope as a string: the call is encoded twice, and the
  // bridge parses the inner layer itself.
  static std::string call(std::string_view key, std::string_view command, const json& args) {
    return json{{"key", key}, {"command", command}, {"args", args}}.dump();
  }

  // Stays empty as long as no call gets past the checks in front of the router.
  std::vector<std::string> routed_;
  const Bridge bridge_{std::string(kKey),
                       [this](std::string_view command, const json&) -> std::optional<Answer> {
                         // Noted before the name is compared, so an unknown command counts as
                         // routed too.
                         routed_.emplace_back(command);
                         if (command != "status") return std::nullopt;
                         return Answer{true, R"({"running":false,"installed":true})"};
                       }};
};

// The answer's JSON stays a string inside the reply. Comparing it as text shows that it was not
// parsed and written anew.
TEST_F(WebMessages, AnswerCarriesTheCallNumberAndTheAnswerTextUntouched) {
  const auto reply = answer_web_message(bridge_, kPage, envelope(7, call(kKey, "status", {})));
  ASSERT_TRUE(reply);
  EXPECT_EQ(
      json::parse(*reply),
      (json{{"id", 7}, {"success", true}, {"json", R"({"running":false,"installed":true})"}}));
  EXPECT_EQ(routed_, std::vector<std::string>{"status"});
}

// The capital letter makes it another command. The failure text is itself a JSON string inside the
// reply, hence the second parse.
TEST_F(WebMessages, UnknownCommandFailsWithItsName) {
  const auto reply = answer_web_message(bridge_, kPage, envelope(1, call(kKey, "Status", {})));
  ASSERT_TRUE(reply);
  const json answer = json::parse(*reply);
  EXPECT_FALSE(answer["success"]);
  EXPECT_EQ(json::parse(answer["json"].get<std::string>()), R"(unknown command "Status")");
}

// The checks differ but the reply is the same. The two foreign origins and the call that is an
// object are stopped by answer_web_message; the wrong and the absent key pass it and are refused
// by the bridge.
TEST_F(WebMessages, RefusedWithoutReachingTheDispatcher) {
  const struct {
    const char* what;
    std::string source;
    std::string message;
  } cases[] = {
      {"another origin", "https://example.com/", envelope(2, call(kKey, "status", {}))},
      {"a look-alike origin", "https://velmora.localhost.example.com/",
       envelope(2, call(kKey, "status", {}))},
      {"a wrong key", std::string(kPage),
       envelope(2, call("fedcba9876543210fedcba9876543210", "status", {}))},
      {"no key", std::string(kPage), envelope(2, json{{"command", "status"}}.dump())},
      {"a call that is not text", std::string(kPage), envelope(2, json{{"key", kKey}})},
  };
  for (const auto& test : cases) {
    const auto reply = answer_web_message(bridge_, test.source, test.message);
    ASSERT_TRUE(reply) << test.what;
    EXPECT_EQ(json::parse(*reply),
              (json{{"id", 2}, {"success", false}, {"json", R"("call refused")"}}))
        << test.what;
  }
  EXPECT_TRUE(routed_.empty());
}

// In turn: malformed text, an array, an envelope without a number, then a number given as text, as
// a fraction and as null. The call inside is a good one, so the number alone decides the last
// four.
TEST_F(WebMessages, MessagesWithoutCallNumberGetNoReply) {
  const std::string status = call(kKey, "status", {});
  for (const std::string& message :
       {std::string("not json"), std::string("[1,2]"), json{{"call", status}}.dump(),
        envelope("7", status), envelope(1.5, status), envelope(nullptr, status)}) {
    EXPECT_FALSE(answer_web_message(bridge_, kPage, message)) << message;
  }
  EXPECT_TRUE(routed_.empty());
}

}  // namespace
}  // namespace velmora::shell::webview2
