/*
 * Words a COM result by asking Windows for its message, trimming the end and adding the code, or
 * gives the code alone when there is no message.
 */
#include "shell/webview2/text_win32.h"

#include <cstdio>
#include <memory>

namespace velmora::shell::webview2 {
namespace {

// FormatMessageW allocates its buffer with LocalAlloc, so delete would be the wrong way to free
// it.
struct LocalMemoryFree {
  void operator()(wchar_t* memory) const { LocalFree(memory); }
};

}  // namespace

std::string describe_result(HRESULT result) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the function stores a pointer through this argument, hence the cast.
  // IGNORE_INSERTS leaves marks such as %1 alone, as no arguments are given to fill them.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  const std::unique_ptr<wchar_t, LocalMemoryFree> owned(buffer);
  // A failed lookup leaves a null buffer and length 0, which gives an empty message.
  std::wstring message(buffer != nullptr ? buffer : L"", length);
  // System messages usually end in a full stop and CR LF, so the characters are taken off one by
  // one from the back.
  while (!message.empty() && (message.back() == L' ' || message.back() == L'\r' ||
                              message.back() == L'\n' || message.back() == L'.')) {
    message.pop_back();
  }
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(result));
  if (message.empty()) return std::string("error ") + code;
  return narrow(message) + " (" + code + ")";
}

}  // namespace velmora::shell::webview2
