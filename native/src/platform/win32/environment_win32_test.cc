// Environment variables through GetEnvironmentVariableW.

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/win32/test_support_win32.h"

namespace velmora {
namespace {

using win32::test_support::ScopedVariable;

class Win32Environment : public ::testing::Test {
 protected:
  std::unique_ptr<Environment> environment = make_system_environment();
  const std::wstring name = L"VELMORA_TEST_VARIABLE";
};

// Any process of the user can hand the program a SystemRoot of its choosing; the Windows
// folder comes from the system whatever the variable says.
TEST_F(Win32Environment, TheWindowsFolderIsTheSystemsNeverSystemRoot) {
  const std::string expected = win32::test_support::windows_folder_of_the_system();
  ASSERT_FALSE(expected.empty());
  for (const std::optional<std::wstring>& misleading :
       {std::optional<std::wstring>(L"C:\\Users\\u\\planted"), std::optional<std::wstring>(L""),
        std::optional<std::wstring>(L"windows"), std::optional<std::wstring>()}) {
    ScopedVariable system_root(L"SystemRoot", misleading);
    const auto folder = environment->windows_folder();
    ASSERT_TRUE(folder);
    EXPECT_EQ(*folder, expected);
  }
}

// Now less the milliseconds since the start: in the past, and by as much as the tick count says.
TEST_F(Win32Environment, StartedAtIsTheSystemsStart) {
  const auto started = environment->started_at();
  ASSERT_TRUE(started);
  const auto up = std::chrono::milliseconds(::GetTickCount64());
  const auto now = std::chrono::system_clock::now();
  EXPECT_GT(*started, std::chrono::sys_days(std::chrono::year(2000) / 1 / 1));
  const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - *started);
  EXPECT_LE(std::chrono::abs(since - up), std::chrono::seconds(5))
      << since.count() << " ms against " << up.count() << " ms";
}

TEST_F(Win32Environment, UnsetIsNothing) {
  ScopedVariable unset(name, std::nullopt);
  EXPECT_EQ(environment->get("VELMORA_TEST_VARIABLE"), std::nullopt);
}

TEST_F(Win32Environment, ValuesArriveAsUtf8) {
  struct Case {
    std::wstring value;
    std::string expected;
  };
  const Case cases[] = {
      {L"C:\\Users\\u\\AppData\\Local", "C:\\Users\\u\\AppData\\Local"},
      {L"C:\\Users\\J\x00F6rg\\\xD83D\xDE00", "C:\\Users\\J\xC3\xB6rg\\\xF0\x9F\x98\x80"},
      // Longer than the first buffer, so the value is read again into a bigger one.
      {std::wstring(300, L'x') + L"\x2026", std::string(300, 'x') + "\xE2\x80\xA6"},
  };
  for (const Case& c : cases) {
    ScopedVariable set(name, c.value);
    EXPECT_EQ(environment->get("VELMORA_TEST_VARIABLE"), c.expected);
  }
}

TEST_F(Win32Environment, NamesAreMatchedWithoutRegardToCase) {
  ScopedVariable set(name, L"value");
  EXPECT_EQ(environment->get("velmora_test_variable"), "value");
}

TEST_F(Win32Environment, EmptyValueIsAnEmptyText) {
  ScopedVariable set(name, L"");
  EXPECT_EQ(environment->get("VELMORA_TEST_VARIABLE"), "");
}

TEST_F(Win32Environment, UnpairedSurrogateCountsAsNotSet) {
  for (const std::wstring value : {L"C:\\Users\\\xD800x", L"\xDC00", L"a\xDE00\xD83D"}) {
    ScopedVariable set(name, value);
    EXPECT_EQ(environment->get("VELMORA_TEST_VARIABLE"), std::nullopt);
  }
}

}  // namespace
}  // namespace velmora
