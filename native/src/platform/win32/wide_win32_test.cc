// UTF-8 to UTF-16 and back, and the system failure description.

#include <gtest/gtest.h>

#include "platform/win32/os_error_win32.h"
#include "platform/win32/wide_win32.h"

namespace velmora::win32 {
namespace {

TEST(Wide, RoundTripsEveryPlane) {
  const std::string utf8 = "a\xC3\xB6\xE2\x80\xA6\xF0\x9F\x98\x80";  // a ö … 😀
  const auto wide = to_wide(utf8);
  ASSERT_TRUE(wide);
  EXPECT_EQ(*wide, std::wstring(L"a\x00F6\x2026\xD83D\xDE00"));
  EXPECT_EQ(to_utf8(*wide), utf8);
  EXPECT_EQ(to_wide(""), std::wstring());
}

TEST(Wide, IllFormedUtf8IsRefused) {
  for (const std::string bad : {"caf\xE9", "\xED\xA0\x80", "\xC0\xAF", "\xF0\x9F\x98"}) {
    EXPECT_EQ(to_wide(bad), std::nullopt) << bad;
  }
}

TEST(Wide, UnpairedSurrogatesAreRefusedOrReplaced) {
  const std::wstring lone_high(L"x\xD800y");
  const std::wstring lone_low(L"\xDC00");
  const std::wstring reversed(L"\xDE00\xD83D");
  for (const std::wstring& text : {lone_high, lone_low, reversed}) {
    EXPECT_EQ(to_utf8(text), std::nullopt);
  }
  EXPECT_EQ(to_utf8_lossy(lone_high), "x\xEF\xBF\xBDy");
  EXPECT_EQ(to_utf8_lossy(reversed), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

// The message as FormatMessageW gives it, spelled out independently of the code under test.
std::wstring raw_message(DWORD code) {
  wchar_t buffer[1024];
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, buffer, 1024, nullptr);
  return std::wstring(buffer, length);
}

TEST(OsError, SystemTextWithoutItsLineBreakThenTheCode) {
  for (const DWORD code : {DWORD{ERROR_FILE_NOT_FOUND}, DWORD{ERROR_ACCESS_DENIED},
                           DWORD{ERROR_ALREADY_EXISTS}, DWORD{ERROR_TIMEOUT}}) {
    std::wstring raw = raw_message(code);
    ASSERT_FALSE(raw.empty()) << code;
    // The system ends its messages with a line break; the description must not.
    while (!raw.empty() && (raw.back() == L'\r' || raw.back() == L'\n' || raw.back() == L' ')) {
      raw.pop_back();
    }
    EXPECT_EQ(describe_os_error(code),
              to_utf8_lossy(raw) + " (os error " + std::to_string(code) + ")");
  }
}

TEST(OsError, CodeWithoutAMessageStillNamesTheCode) {
  EXPECT_EQ(describe_os_error(0x2FFFFFFF), "Unknown error 805306367 (os error 805306367)");
}

}  // namespace
}  // namespace velmora::win32
