// Environment variables on Windows, read as UTF-16 and handed on as UTF-8; the preferred
// languages are the user's display languages.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "platform/environment.h"
#include "platform/win32/languages_win32.h"
#include "platform/win32/wide_win32.h"

namespace velmora {
namespace {

class Win32Environment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override {
    const auto wide_name = win32::to_wide(name);
    if (!wide_name) return std::nullopt;
    std::wstring value(64, L'\0');
    for (;;) {
      ::SetLastError(ERROR_SUCCESS);
      const DWORD length = ::GetEnvironmentVariableW(wide_name->c_str(), value.data(),
                                                     static_cast<DWORD>(value.size()));
      if (length == 0) {
        if (::GetLastError() != ERROR_SUCCESS) return std::nullopt;  // not set
        return std::string();
      }
      // Too small: the length asked for counts the terminator. The value may grow between
      // two calls, hence the loop.
      if (length >= value.size()) {
        value.resize(length);
        continue;
      }
      value.resize(length);
      return win32::to_utf8(value);  // an unpaired surrogate counts as not set
    }
  }

  // The system's own record, where SystemRoot is only a copy that the caller may have changed.
  std::optional<std::string> windows_folder() const override {
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
      const UINT length =
          ::GetSystemWindowsDirectoryW(folder.data(), static_cast<UINT>(folder.size()));
      if (length == 0) return std::nullopt;
      if (length >= folder.size()) {  // too small: the length asked for counts the terminator
        folder.resize(length);
        continue;
      }
      folder.resize(length);
      return win32::to_utf8(folder);
    }
  }

  std::vector<std::string> preferred_languages() const override {
    return win32::preferred_ui_languages();
  }

  // The clock's time now less the milliseconds since the start, which count sleep and
  // hibernation too.
  std::optional<std::chrono::system_clock::time_point> started_at() const override {
    FILETIME now{};
    ::GetSystemTimeAsFileTime(&now);
    const std::uint64_t up = ::GetTickCount64();
    // FILETIME counts 100 ns since 1601-01-01; the system clock counts from 1970-01-01.
    constexpr std::uint64_t kFrom1601To1970 = 116444736000000000ULL;
    const std::uint64_t ticks = (std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime;
    if (ticks < kFrom1601To1970) return std::nullopt;
    using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
    const auto since_epoch = Ticks(static_cast<std::int64_t>(ticks - kFrom1601To1970)) -
                             std::chrono::milliseconds(static_cast<std::int64_t>(up));
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
  }
};

}  // namespace

std::unique_ptr<Environment> make_system_environment() {
  return std::make_unique<Win32Environment>();
}

}  // namespace velmora
