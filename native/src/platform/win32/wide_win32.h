#pragma once
// UTF-8, as the rest of the program holds text, to and from the UTF-16 of the Win32 API.

#include <optional>
#include <string>
#include <string_view>

namespace velmora::win32 {

// Nothing when the bytes are not well-formed UTF-8.
std::optional<std::wstring> to_wide(std::string_view utf8);

// Nothing when the text holds an unpaired surrogate.
std::optional<std::string> to_utf8(std::wstring_view utf16);

// Every unpaired surrogate becomes U+FFFD; for texts that are only shown.
std::string to_utf8_lossy(std::wstring_view utf16);

}  // namespace velmora::win32
