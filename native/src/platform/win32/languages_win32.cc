/*
 * Asks Windows for the user's display languages and splits the UTF-16 answer into UTF-8 names. The
 * overload without arguments hands the system call to the other one, which queries the size,
 * fetches the list and has it split.
 */
#include "platform/win32/languages_win32.h"

#include "platform/win32/wide_win32.h"

namespace velmora::win32 {

std::vector<std::string> names_of_multi_string(std::wstring_view list) {
  std::vector<std::string> names;
  while (!list.empty()) {
    const std::size_t end = list.find(L'\0');
    const std::wstring_view name = list.substr(0, end);
    if (name.empty()) break;
    if (std::optional<std::string> text = to_utf8(name)) names.push_back(std::move(*text));
    // A last name without its null is still kept; going on would wrap npos + 1 to 0 and loop
    // forever.
    if (end == std::wstring_view::npos) break;
    list.remove_prefix(end + 1);
  }
  return names;
}

std::vector<std::string> preferred_ui_languages(const PreferredUiLanguagesCall& call) {
  // The user may change the list between the two calls; it is asked for again then.
  for (int attempt = 0; attempt < 3; ++attempt) {
    ULONG count = 0;
    // Both start at 0 on each attempt, as the size query needs a size of 0 with its null buffer.
    ULONG size = 0;
    if (!call(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) return {};
    std::wstring list(size, L'\0');
    if (call(MUI_LANGUAGE_NAME, &count, list.data(), &size)) {
      if (size < list.size()) list.resize(size);
      return names_of_multi_string(list);
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
  }
  return {};
}

std::vector<std::string> preferred_ui_languages() {
  return preferred_ui_languages([](DWORD flags, PULONG count, PZZWSTR buffer, PULONG size) {
    return GetUserPreferredUILanguages(flags, count, buffer, size);
  });
}

}  // namespace velmora::win32
