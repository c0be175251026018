#pragma once
// What the Win32 tests share: a temporary folder, a variable or current folder changed for
// the length of a test, and the programs built for the tests (the stand-ins for wsl.exe and
// powershell.exe, and velmora-invoke.exe), which the build copies into the folder
// test-programs beside the test executable.

#include <windows.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/win32/wide_win32.h"

namespace velmora::win32::test_support {

inline std::wstring wide(const std::string& utf8) {
  return to_wide(utf8).value();
}
inline std::string utf8(const std::wstring& text) {
  return to_utf8_lossy(text);
}

inline std::string executable_folder() {
  std::wstring path(MAX_PATH, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
  return utf8(path.substr(0, path.find_last_of(L'\\')));
}

// The Windows folder, found apart from the code under test: the parent of the system folder.
inline std::string windows_folder_of_the_system() {
  wchar_t system[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(system, MAX_PATH);
  std::wstring folder(system, length);
  return utf8(folder.substr(0, folder.find_last_of(L'\\')));
}

// A folder link that this system really made: Wine's CreateSymbolicLinkW reports success
// and leaves nothing that can be opened.
inline bool make_folder_link(const std::string& link, const std::string& target) {
  if (!::CreateSymbolicLinkW(
          wide(link).c_str(), wide(target).c_str(),
          SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return false;
  }
  const DWORD attributes = ::GetFileAttributesW(wide(link).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

inline std::string test_programs_folder() {
  return executable_folder() + "\\test-programs";
}

inline bool exists(const std::string& path) {
  return ::GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline bool is_folder(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(wide(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

inline std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(wide(path).c_str(), std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(wide(path).c_str(), std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Polls every 10 ms until the condition holds or the time is up; for events that happen in
// another process, never as a way to let time pass.
template <class Condition>
bool wait_until(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

inline void remove_tree(const std::wstring& path) {
  WIN32_FIND_DATAW entry;
  const HANDLE search = ::FindFirstFileW((path + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring child = path + L"\\" + name;
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        remove_tree(child);
      } else {
        ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(child.c_str());
      }
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
  }
  ::RemoveDirectoryW(path.c_str());
}

// A fresh folder under the temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    wchar_t base[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH) {
      ADD_FAILURE() << "no temporary folder: " << ::GetLastError();
      return;
    }
    // The process id keeps parallel test processes apart, the number the folders of one.
    const std::wstring prefix = std::wstring(base, length) + L"velmora-test-" +
                                std::to_wstring(::GetCurrentProcessId()) + L"-";
    for (unsigned number = 0; number < 10000; ++number) {
      std::wstring name = prefix + std::to_wstring(number);
      if (::CreateDirectoryW(name.c_str(), nullptr)) {
        path_ = std::move(name);
        return;
      }
      if (::GetLastError() != ERROR_ALREADY_EXISTS) break;
    }
    ADD_FAILURE() << "no temporary folder: " << ::GetLastError();
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    if (!path_.empty()) remove_tree(path_);
  }

  std::string path() const { return utf8(path_); }
  std::string operator/(const std::string& name) const { return path() + "\\" + name; }

 private:
  std::wstring path_;
};

// Sets (or, with nothing, removes) a variable of this process until the end of the scope.
class ScopedVariable {
 public:
  ScopedVariable(const std::wstring& name, const std::optional<std::wstring>& value) : name_(name) {
    const DWORD size = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
    if (size > 0) {
      std::wstring old(size, L'\0');
      old.resize(::GetEnvironmentVariableW(name.c_str(), old.data(), size));
      old_ = old;
    }
    ::SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
  }
  ScopedVariable(const std::string& name, const std::string& value)
      : ScopedVariable(wide(name), wide(value)) {}
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() { ::SetEnvironmentVariableW(name_.c_str(), old_ ? old_->c_str() : nullptr); }

 private:
  std::wstring name_;
  std::optional<std::wstring> old_;
};

// PATH with one folder put first.
inline std::wstring path_with_first(const std::string& folder) {
  const DWORD size = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(size, L'\0');
  path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), size));
  return wide(folder) + L";" + path;
}

class ScopedCurrentFolder {
 public:
  explicit ScopedCurrentFolder(const std::string& folder) {
    wchar_t old[MAX_PATH + 1];
    old_.assign(old, ::GetCurrentDirectoryW(MAX_PATH + 1, old));
    if (!::SetCurrentDirectoryW(wide(folder).c_str())) ADD_FAILURE() << "cannot enter " << folder;
  }
  ScopedCurrentFolder(const ScopedCurrentFolder&) = delete;
  ScopedCurrentFolder& operator=(const ScopedCurrentFolder&) = delete;
  ~ScopedCurrentFolder() { ::SetCurrentDirectoryW(old_.c_str()); }

 private:
  std::wstring old_;
};

inline void copy_test_program(const std::string& name, const std::string& folder) {
  const std::string from = test_programs_folder() + "\\" + name;
  if (!::CopyFileW(wide(from).c_str(), wide(folder + "\\" + name).c_str(), FALSE)) {
    ADD_FAILURE() << "cannot copy " << from << ": " << ::GetLastError();
  }
}

// The lines that stand-ins wrote with ECHO=FILE, one object per run.
inline std::vector<nlohmann::json> echo_lines(const std::string& path) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(read_file(path).value_or(""));
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// Whether this PC has a real program of this name in its system folders, which the lookup
// would find before any stand-in.
inline bool system_has(const std::wstring& name) {
  wchar_t folder[MAX_PATH + 1];
  const auto present = [&](UINT length) {
    return length > 0 && length <= MAX_PATH &&
           ::GetFileAttributesW((std::wstring(folder, length) + L"\\" + name).c_str()) !=
               INVALID_FILE_ATTRIBUTES;
  };
  return present(::GetSystemDirectoryW(folder, MAX_PATH + 1)) ||
         present(::GetWindowsDirectoryW(folder, MAX_PATH + 1));
}

}  // namespace velmora::win32::test_support
