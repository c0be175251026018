// The standard streams on Windows. A stream that is a console (GetConsoleMode answers for it)
// is written with WriteConsoleW and read with ReadConsoleW, in UTF-16, so that every character
// shows whatever the console's code page; anything else (a file, a pipe) gets and gives the
// UTF-8 bytes as they stand.

#include <windows.h>

#include <algorithm>
#include <string>

#include "platform/console.h"
#include "platform/win32/wide_win32.h"

namespace velmora {
namespace {

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

bool write_bytes(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD done = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
    if (!::WriteFile(handle, bytes.data(), chunk, &done, nullptr) || done == 0) return false;
    bytes.remove_prefix(done);
  }
  return true;
}

bool write_to(DWORD which, std::string_view text) {
  const HANDLE handle = ::GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
  if (!is_console(handle)) return write_bytes(handle, text);
  const auto wide = win32::to_wide(text);
  if (!wide) return write_bytes(handle, text);
  std::wstring_view rest(*wide);
  while (!rest.empty()) {
    DWORD done = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 16 * 1024));
    if (!::WriteConsoleW(handle, rest.data(), chunk, &done, nullptr) || done == 0) return false;
    rest.remove_prefix(done);
  }
  return true;
}

class Win32Console final : public Console {
 public:
  bool input_is_terminal() override { return is_console(::GetStdHandle(STD_INPUT_HANDLE)); }
  bool error_is_terminal() override { return is_console(::GetStdHandle(STD_ERROR_HANDLE)); }
  bool write_output(std::string_view text) override { return write_to(STD_OUTPUT_HANDLE, text); }
  bool write_error(std::string_view text) override { return write_to(STD_ERROR_HANDLE, text); }

  std::optional<std::string> read_line() override {
    const HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string line;
    bool ended = false;
    if (is_console(input)) {
      // The console hands over a whole edited line, CR LF and all.
      std::wstring typed;
      while (typed.find(L'\n') == std::wstring::npos) {
        wchar_t buffer[256];
        DWORD got = 0;
        if (!::ReadConsoleW(input, buffer, 256, &got, nullptr) || got == 0) break;
        typed.append(buffer, got);
      }
      ended = typed.find(L'\n') != std::wstring::npos;
      typed.resize(std::min(typed.find(L'\n'), typed.size()));
      line = win32::to_utf8_lossy(typed);
    } else {
      // A byte at a time, so that nothing after the line is taken from whoever reads next.
      for (;;) {
        char byte = 0;
        DWORD got = 0;
        if (!::ReadFile(input, &byte, 1, &got, nullptr) || got == 0) break;
        if (byte == '\n') {
          ended = true;
          break;
        }
        line += byte;
      }
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!ended && line.empty()) return std::nullopt;
    return line;
  }
};

}  // namespace

std::unique_ptr<Console> make_system_console() {
  return std::make_unique<Win32Console>();
}

}  // namespace velmora
