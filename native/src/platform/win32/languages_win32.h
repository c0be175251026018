#pragma once
// The user's preferred display languages, from GetUserPreferredUILanguages.

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::win32 {

// GetUserPreferredUILanguages' own shape, so that a test can stand in for the system's list.
using PreferredUiLanguagesCall =
    std::function<BOOL(DWORD flags, PULONG count, PZZWSTR buffer, PULONG size)>;

// The names of a list of null-terminated names that ends with an empty one, as UTF-8; a name
// that holds an unpaired surrogate is left out.
std::vector<std::string> names_of_multi_string(std::wstring_view list);

// The user's display languages by name (de-DE), most wanted first: the size asked for first,
// then the list. Empty when the system gives none.
std::vector<std::string> preferred_ui_languages(const PreferredUiLanguagesCall& call);
std::vector<std::string> preferred_ui_languages();

}  // namespace velmora::win32
