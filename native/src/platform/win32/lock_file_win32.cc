// Lock files on Windows: LockFileEx on the first byte of an open of the file. Each open is a
// holder of its own, in this process or another; closing it lets go.

#include <windows.h>

#include "platform/lock_file.h"
#include "platform/win32/handle_win32.h"
#include "platform/win32/os_error_win32.h"
#include "platform/win32/wide_win32.h"

namespace velmora {
namespace {

class Win32HeldLock final : public HeldLock {
 public:
  explicit Win32HeldLock(win32::Handle file) : file_(std::move(file)) {}

 private:
  win32::Handle file_;
};

class Win32LockFiles final : public LockFiles {
 public:
  Expected<std::unique_ptr<HeldLock>> try_lock(const std::string& path) override {
    const auto wide = win32::to_wide(path);
    if (!wide) return win32::os_failure(ERROR_NO_UNICODE_TRANSLATION);
    // Shared for every access: the lock, not the open, is what keeps others out.
    win32::Handle file(::CreateFileW(wide->c_str(), GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return win32::last_error_failure();
    OVERLAPPED region{};
    if (!::LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                      &region)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_LOCK_VIOLATION) return std::unique_ptr<HeldLock>();
      return win32::os_failure(code);
    }
    return std::unique_ptr<HeldLock>(std::make_unique<Win32HeldLock>(std::move(file)));
  }
};

}  // namespace

std::unique_ptr<LockFiles> make_system_lock_files() {
  return std::make_unique<Win32LockFiles>();
}

}  // namespace velmora
