#pragma once

#include <string>
#include <string_view>

#include <windows.h>

#include "platform/win32/wide_win32.h"

namespace velmora::shell::webview2 {

// The program's own texts are well-formed UTF-8; what comes from the page may hold unpaired
// surrogates, which become U+FFFD.
inline std::wstring widen(std::string_view text) {
  return win32::to_wide(text).value_or(std::wstring());
}
inline std::string narrow(std::wstring_view text) {
  return win32::to_utf8_lossy(text);
}

// The system's message for a COM result, then the result itself: "… (0x80070002)".
std::string describe_result(HRESULT result);

}  // namespace velmora::shell::webview2
