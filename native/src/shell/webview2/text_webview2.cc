/*
 * Words a COM result for messages, as the system's text followed by the hexadecimal code, or as
 * the code alone when the system has no text.
 */
#include "shell/webview2/text_webview2.h"

#include <cstdio>

#include "platform/win32/os_error_win32.h"

namespace velmora::shell::webview2 {

std::string describe_result(HRESULT result) {
  std::string message = win32::system_message(static_cast<DWORD>(result));
  // The code in brackets follows, so the sentence must not end before it.
  if (message.ends_with('.')) message.pop_back();
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  if (message.empty()) return std::string("error ") + code;
  return message + " (" + code + ")";
}

}  // namespace velmora::shell::webview2
