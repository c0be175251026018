#include "shell/browser_features.h"

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

TEST(BrowserFeatures, AllOffUnlessTheDeveloperSwitchIsExactlyOne) {
  const BrowserFeatures none{};
  // Zoom and the link bubble stay off for developers too: they change what the page shows.
  const BrowserFeatures developer{
      .developer_tools = true, .context_menu = true, .browser_keys = true};
  const struct {
    std::optional<std::string_view> value;
    BrowserFeatures expected;
  } cases[] = {
      {std::nullopt, none}, {"", none},   {"0", none},      {"true", none},
      {" 1", none},         {"10", none}, {"1", developer},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(browser_features(test.value), test.expected) << test.value.value_or("(not set)");
  }
}

}  // namespace
}  // namespace velmora::shell
