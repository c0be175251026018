/*
 * Checks both forms of describe_result without comparing the system's own words, which vary with
 * the language of Windows.
 */
#include "shell/webview2/text_webview2.h"

#include <gtest/gtest.h>

namespace velmora::shell::webview2 {
namespace {

TEST(ResultText, SystemMessageWithoutItsFullStopThenTheCode) {
  const std::string text = describe_result(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  const std::string code = " (0x80070002)";
  // Keeps the index of `before` in range: with equal sizes the unsigned subtraction would wrap
  // around.
  ASSERT_GT(text.size(), code.size());
  EXPECT_TRUE(text.ends_with(code)) << text;
  const char before = text[text.size() - code.size() - 1];
  EXPECT_NE(before, ' ') << text;
  EXPECT_NE(before, '.') << text;
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
}

// The customer bit is set in this code, so Windows has no message of its own for it.
TEST(ResultText, CodeWithoutSystemMessageStandsAlone) {
  EXPECT_EQ(describe_result(static_cast<HRESULT>(0xA0001234)), "error 0xA0001234");
}

}  // namespace
}  // namespace velmora::shell::webview2
