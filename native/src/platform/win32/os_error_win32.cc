#include "platform/win32/os_error_win32.h"

#include <string_view>

#include "base/unicode.h"
#include "platform/win32/wide_win32.h"

namespace velmora::win32 {
namespace {

// The buffer that FormatMessageW allocates for us.
class LocalText {
 public:
  LocalText() = default;
  LocalText(const LocalText&) = delete;
  LocalText& operator=(const LocalText&) = delete;
  ~LocalText() {
    if (text_ != nullptr) ::LocalFree(text_);
  }
  wchar_t** out() { return &text_; }
  const wchar_t* get() const { return text_; }

 private:
  wchar_t* text_ = nullptr;
};

}  // namespace

std::string system_message(DWORD code) {
  LocalText buffer;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(buffer.out()), 0, nullptr);
  std::wstring_view message =
      length == 0 ? std::wstring_view() : std::wstring_view(buffer.get(), length);
  // Messages end in CR LF; white space is all in the Basic Multilingual Plane, so single
  // UTF-16 units can be tested.
  while (!message.empty() &&
         unicode::is_white_space(static_cast<char32_t>(static_cast<char16_t>(message.back())))) {
    message.remove_suffix(1);
  }
  return to_utf8_lossy(message);
}

std::string describe_os_error(DWORD code) {
  std::string text = system_message(code);
  if (text.empty()) text = "Unknown error " + std::to_string(code);
  return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace velmora::win32
