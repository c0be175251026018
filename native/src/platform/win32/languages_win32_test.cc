// The user's display languages: GetUserPreferredUILanguages' list read through a stand-in that
// keeps to its documentation, and the system's own list under Wine.

#include <windows.h>

#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/language.h"
#include "platform/platform.h"
#include "platform/win32/languages_win32.h"

namespace velmora {
namespace {

using namespace std::string_literals;
using Names = std::vector<std::string>;

// GetUserPreferredUILanguages over a list of its own, as its documentation has it: a size
// query with no buffer and a size of 0, a copy into a buffer large enough, and
// ERROR_INSUFFICIENT_BUFFER for one too small. Each call after the first may see the next list
// of `lists`, as when the user changes the preference between two calls.
struct StandIn {
  std::deque<std::wstring> lists;
  int calls = 0;
  // Names, not numbers, are what the program can read; the documentation allows both.
  bool asked_for_names = true;
  DWORD refuse_with = ERROR_SUCCESS;

  BOOL operator()(DWORD flags, PULONG count, PZZWSTR buffer, PULONG size) {
    ++calls;
    if (refuse_with != ERROR_SUCCESS) return fail(refuse_with);
    if ((flags != MUI_LANGUAGE_NAME && flags != MUI_LANGUAGE_ID) || count == nullptr ||
        size == nullptr) {
      return fail(ERROR_INVALID_PARAMETER);
    }
    asked_for_names = asked_for_names && flags == MUI_LANGUAGE_NAME;
    if (calls > 1 && lists.size() > 1) lists.pop_front();
    const std::wstring& list = lists.front();
    const auto needed = static_cast<ULONG>(list.size());
    if (buffer == nullptr) {
      if (*size != 0) return fail(ERROR_INSUFFICIENT_BUFFER);
    } else {
      if (*size < needed) return fail(ERROR_INSUFFICIENT_BUFFER);
      list.copy(buffer, list.size());
    }
    *count = 0;
    for (std::size_t at = 0; at + 1 < list.size(); ++at) {
      if (list[at] == L'\0') ++*count;
    }
    *size = needed;
    return TRUE;
  }

  static BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
  }
};

Names read(StandIn& stand_in) {
  return win32::preferred_ui_languages(
      [&stand_in](DWORD flags, PULONG count, PZZWSTR buffer, PULONG size) {
        return stand_in(flags, count, buffer, size);
      });
}

TEST(PreferredUiLanguages, AreTheNamesOfTheSystemsListInItsOrder) {
  const struct {
    const char* what;
    std::wstring list;
    Names names;
    std::string_view chosen;
  } cases[] = {
      {"one", L"de-DE\0\0"s, {"de-DE"}, "de"},
      {"in order", L"fr-CA\0de-DE\0en-US\0\0"s, {"fr-CA", "de-DE", "en-US"}, "fr"},
      {"none shipped before one",
       L"sv-SE\0nl-NL\0pt-PT\0\0"s,
       {"sv-SE", "nl-NL", "pt-PT"},
       "pt-BR"},
      {"Chinese in China", L"zh-CN\0en-US\0\0"s, {"zh-CN", "en-US"}, "zh-Hans"},
      {"Chinese in Taiwan", L"zh-TW\0ja-JP\0\0"s, {"zh-TW", "ja-JP"}, "ja"},
      {"Brazilian Portuguese", L"pt-BR\0\0"s, {"pt-BR"}, "pt-BR"},
      // The pseudo-locale can be a display language of Windows; the program never takes it so.
      {"the pseudo-locale", L"qps-ploc\0es-ES\0\0"s, {"qps-ploc", "es-ES"}, "es"},
      {"an empty list", L"\0\0"s, {}, "en"},
      {"only the last null", L"\0"s, {}, "en"},
      {"a name with an unpaired surrogate left out", L"d\xD800-DE\0ja-JP\0\0"s, {"ja-JP"}, "ja"},
  };
  for (const auto& c : cases) {
    StandIn stand_in{.lists = {c.list}};
    const Names names = read(stand_in);
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(stand_in.calls, 2) << c.what;
    EXPECT_TRUE(stand_in.asked_for_names) << c.what;
    EXPECT_EQ(choose_language("", names), c.chosen) << c.what;
    // The variable goes first, whatever the system prefers.
    EXPECT_EQ(choose_language("ja", names), "ja") << c.what;
  }
}

TEST(PreferredUiLanguages, AskAgainWhenTheListGrewBetweenTheCalls) {
  StandIn stand_in{.lists = {L"en-US\0\0"s, L"de-DE\0en-US\0\0"s}};
  EXPECT_EQ(read(stand_in), (Names{"de-DE", "en-US"}));
  EXPECT_EQ(stand_in.calls, 4);
}

TEST(PreferredUiLanguages, AreNoneWhenTheSystemRefuses) {
  for (const DWORD error : {DWORD{ERROR_INVALID_PARAMETER}, DWORD{ERROR_OUTOFMEMORY}}) {
    StandIn stand_in{.lists = {L"de-DE\0\0"s}, .refuse_with = error};
    EXPECT_EQ(read(stand_in), Names{}) << error;
    EXPECT_EQ(stand_in.calls, 1) << error;
  }
}

TEST(MultiString, EndsAtTheFirstEmptyName) {
  EXPECT_EQ(win32::names_of_multi_string(L"a\0b\0\0c\0\0"s), (Names{"a", "b"}));
  EXPECT_EQ(win32::names_of_multi_string(L"a\0b"s), (Names{"a", "b"}));
  EXPECT_EQ(win32::names_of_multi_string(L""), Names{});
  EXPECT_EQ(win32::names_of_multi_string(L"j\x00E4-X\0\0"s), Names{"j\xC3\xA4-X"});
}

// The system's list, through the environment: its first name is the user's display language.
TEST(PreferredUiLanguages, TheSystemsListStartsWithTheUsersDisplayLanguage) {
  const Names names = make_system_environment()->preferred_languages();
  ASSERT_FALSE(names.empty());
  wchar_t name[LOCALE_NAME_MAX_LENGTH]{};
  ASSERT_GT(LCIDToLocaleName(MAKELCID(GetUserDefaultUILanguage(), SORT_DEFAULT), name,
                             LOCALE_NAME_MAX_LENGTH, 0),
            0);
  std::string expected;
  for (const wchar_t* c = name; *c != L'\0'; ++c) expected += static_cast<char>(*c);
  EXPECT_EQ(names.front(), expected);
}

}  // namespace
}  // namespace velmora
