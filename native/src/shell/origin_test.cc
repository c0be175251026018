/*
 * Runs tables of addresses through two constant origins, one with a custom scheme and one with
 * https. Each row names its origin, so a rule that held for only one form of base would show.
 */
#include "shell/origin.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

// Both backends' origins: a custom scheme and an https host.
constexpr Origin kSchemeOrigin{"velmora://localhost"};
// An Origin keeps a view of its base, so the text must outlive it; a string literal does.
constexpr Origin kHttpsOrigin{"https://velmora.localhost"};

// The https base has 25 characters, so a longer address must have '/' at index 25: "localhostx"
// has 'x' there and ":8443" has ':'. The bare base ends at 25 and is outside.
TEST(Origin, OnlyAddressesUnderTheOriginBelongToIt) {
  const struct {
    const Origin& origin;
    const char* uri;
    bool inside;
  } cases[] = {
      {kHttpsOrigin, "https://velmora.localhost/index.html", true},
      {kHttpsOrigin, "https://velmora.localhost/", true},
      {kHttpsOrigin, "https://velmora.localhost", false},
      {kHttpsOrigin, "https://velmora.localhost.example.com/index.html", false},
      {kHttpsOrigin, "https://velmora.localhostx/index.html", false},
      {kHttpsOrigin, "https://velmora.localhost:8443/index.html", false},
      {kHttpsOrigin, "http://velmora.localhost/index.html", false},
      {kHttpsOrigin, "https://example.com/https://velmora.localhost/", false},
      {kHttpsOrigin, "velmora://localhost/index.html", false},
      {kSchemeOrigin, "velmora://localhost/index.html", true},
      {kSchemeOrigin, "velmora://localhost.evil/index.html", false},
      {kSchemeOrigin, "velmora://other/index.html", false},
      {kSchemeOrigin, "about:blank", false},
      {kSchemeOrigin, "", false},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(test.origin.contains(test.uri), test.inside) << test.origin.text() << " " << test.uri;
  }
}

// The cut falls at whichever mark comes first: "/a?b#c" ends at index 2 and leaves "/a".
TEST(Origin, RequestsMapToPathKeysWithoutQueryOrFragment) {
  const struct {
    const Origin& origin;
    const char* uri;
    std::optional<std::string> path;
  } cases[] = {
      {kHttpsOrigin, "https://velmora.localhost/index.html", "/index.html"},
      {kHttpsOrigin, "https://velmora.localhost/main.js?v=1", "/main.js"},
      {kHttpsOrigin, "https://velmora.localhost/style.css#top", "/style.css"},
      {kHttpsOrigin, "https://velmora.localhost/a?b#c", "/a"},
      {kHttpsOrigin, "https://velmora.localhost/", "/"},
      {kHttpsOrigin, "https://velmora.localhost.example.com/index.html", std::nullopt},
      {kHttpsOrigin, "https://example.com/index.html", std::nullopt},
      {kSchemeOrigin, "velmora://localhost/main.js", "/main.js"},
      {kSchemeOrigin, "velmora://elsewhere/main.js", std::nullopt},
  };
  for (const auto& test : cases) EXPECT_EQ(test.origin.page_path(test.uri), test.path) << test.uri;
}

TEST(Origin, ThePageStartsAtTheConfiguredFileUnderTheOrigin) {
  // The slash comes from start_url, so the configured file name must not begin with one.
  EXPECT_EQ(kHttpsOrigin.start_url(), "https://velmora.localhost/index.html");
  EXPECT_EQ(kSchemeOrigin.start_url(), "velmora://localhost/index.html");
}

}  // namespace
}  // namespace velmora::shell
