// The file system on Windows: folders and whole files, with UTF-16 paths.

#include <windows.h>

#include <algorithm>
#include <memory>

#include "platform/files.h"
#include "platform/win32/handle_win32.h"
#include "platform/win32/os_error_win32.h"
#include "platform/win32/path_win32.h"
#include "platform/win32/wide_win32.h"

namespace velmora {
namespace {

using win32::Handle;

bool is_directory(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

Expected<std::wstring> wide_path(const std::string& path) {
  auto wide = win32::to_wide(path);
  if (!wide) return win32::os_failure(ERROR_NO_UNICODE_TRANSLATION);
  return std::move(*wide);
}

class Win32FileSystem final : public FileSystem {
 public:
  PathStyle path_style() const override { return PathStyle::windows; }

  // Creates every folder of the path after its root ("C:\", "\\server\share\", ...), in
  // order. A folder that exists is passed; anything else in the way fails there.
  Outcome create_directories(const std::string& utf8_path) override {
    const auto path = wide_path(utf8_path);
    if (!path) return Failure{path.error()};
    const std::wstring& full = *path;
    std::size_t start = win32::root_length(full);
    while (start < full.size()) {
      std::size_t end = std::find_if(full.begin() + static_cast<std::ptrdiff_t>(start), full.end(),
                                     win32::is_separator) -
                        full.begin();
      if (end > start) {
        const std::wstring prefix = full.substr(0, end);
        if (!::CreateDirectoryW(prefix.c_str(), nullptr)) {
          const DWORD code = ::GetLastError();
          if (is_directory(prefix)) {
            // Made already, or a root or a volume that cannot be made.
          } else if (exists(prefix)) {
            return win32::os_failure(ERROR_ALREADY_EXISTS);
          } else {
            return win32::os_failure(code);
          }
        }
      }
      start = end + 1;
    }
    return Done{};
  }

  Outcome write_file(const std::string& utf8_path, std::string_view bytes) override {
    const auto path = wide_path(utf8_path);
    if (!path) return Failure{path.error()};
    Handle file(::CreateFileW(path->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return win32::last_error_failure();

    std::size_t written = 0;
    while (written < bytes.size()) {
      const DWORD chunk =
          static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
      DWORD done = 0;
      if (!::WriteFile(file.get(), bytes.data() + written, chunk, &done, nullptr)) {
        return win32::last_error_failure();
      }
      written += done;
    }
    if (!::CloseHandle(file.release())) return win32::last_error_failure();
    return Done{};
  }
};

}  // namespace

std::unique_ptr<FileSystem> make_system_file_system() {
  return std::make_unique<Win32FileSystem>();
}

}  // namespace velmora
