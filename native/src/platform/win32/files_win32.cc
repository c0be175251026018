// The file system on Windows: folders and whole files, with UTF-16 paths.

#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/random.h"
#include "platform/win32/folder_trust_win32.h"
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

// Every byte, in chunks that a DWORD can count; the error code, or ERROR_SUCCESS.
DWORD write_all(HANDLE file, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - written, 1u << 30));
    DWORD done = 0;
    if (!::WriteFile(file, bytes.data() + written, chunk, &done, nullptr)) return ::GetLastError();
    written += done;
  }
  return ERROR_SUCCESS;
}

// A fresh name in the folder of `path`: ".velmora-", 16 random hex digits, ".tmp".
Expected<std::wstring> temporary_beside(const std::wstring& path) {
  std::array<std::uint8_t, 8> random{};
  if (auto filled = fill_random(random); !filled) return Failure{filled.error()};
  std::wstring name = L".velmora-";
  for (const std::uint8_t byte : random) {
    name += L"0123456789abcdef"[byte >> 4];
    name += L"0123456789abcdef"[byte & 0xF];
  }
  name += L".tmp";
  // The folder part ends at the last separator, or after a bare drive ("C:name").
  std::size_t folder = path.find_last_of(L"\\/");
  folder = folder == std::wstring::npos ? 0 : folder + 1;
  if (folder == 0 && path.size() >= 2 && win32::is_drive_letter(path[0]) && path[1] == L':') {
    folder = 2;
  }
  return path.substr(0, folder) + name;
}

// The current user's SID, from the process token.
class CurrentUser {
 public:
  bool load() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return false;
    const Handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), ::TokenUser, nullptr, 0, &size);
    if (size == 0) return false;
    buffer_.assign(size / sizeof(DWORD) + 1, 0);  // DWORD-aligned, as a SID wants
    return ::GetTokenInformation(token.get(), ::TokenUser, buffer_.data(),
                                 static_cast<DWORD>(buffer_.size() * sizeof(DWORD)), &size);
  }
  PSID sid() const { return reinterpret_cast<const TOKEN_USER*>(buffer_.data())->User.Sid; }

 private:
  std::vector<DWORD> buffer_;
};

win32::SidKind kind_of(PSID sid, const CurrentUser& user) {
  if (::EqualSid(sid, user.sid())) return win32::SidKind::user;
  if (::IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) return win32::SidKind::administrators;
  if (::IsWellKnownSid(sid, WinLocalSystemSid)) return win32::SidKind::system;
  if (::IsWellKnownSid(sid, WinCreatorOwnerSid) ||
      ::IsWellKnownSid(sid, WinCreatorOwnerRightsSid)) {
    return win32::SidKind::owner_stand_in;
  }
  return win32::SidKind::other;
}

// The access-allowed entries of a DACL. Only the plain and the conditional kind name their SID
// in the same place; whom any other kind grants to is not read, so it counts as anybody.
std::vector<win32::AccessGrant> grants_of(const ACL& dacl, const CurrentUser& user) {
  std::vector<win32::AccessGrant> grants;
  for (DWORD i = 0; i < dacl.AceCount; ++i) {
    void* entry = nullptr;
    if (!::GetAce(const_cast<ACL*>(&dacl), i, &entry)) {
      grants.push_back({win32::SidKind::other, GENERIC_ALL});
      continue;
    }
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    switch (header->AceType) {
      case ACCESS_DENIED_ACE_TYPE:
      case ACCESS_DENIED_OBJECT_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
        break;
      case ACCESS_ALLOWED_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
        grants.push_back({kind_of(&allowed->SidStart, user), allowed->Mask});
        break;
      }
      default:
        grants.push_back({win32::SidKind::other, static_cast<ACCESS_ALLOWED_ACE*>(entry)->Mask});
        break;
    }
  }
  return grants;
}

class Win32FileSystem final : public FileSystem {
 public:
  PathStyle path_style() const override { return PathStyle::windows; }

  // Opened without following a reparse point, so that the attributes, the owner and the DACL
  // are the folder's own and not those of where a junction leads; what lies above it is
  // followed as the system does.
  Expected<FolderTrust> folder_trust(const std::string& utf8_path) override {
    const auto path = wide_path(utf8_path);
    if (!path) return Failure{path.error()};
    const Handle folder(::CreateFileW(
        path->c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder.valid()) return win32::last_error_failure();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(folder.get(), &info)) return win32::last_error_failure();

    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD code = ::GetSecurityInfo(folder.get(), SE_FILE_OBJECT,
                                         OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                         &owner, nullptr, &dacl, nullptr, &descriptor);
    if (code != ERROR_SUCCESS) return win32::os_failure(code);
    const std::unique_ptr<void, decltype(&::LocalFree)> held(descriptor, &::LocalFree);
    CurrentUser user;
    if (!user.load()) return win32::last_error_failure();
    win32::FolderFacts facts;
    facts.attributes = info.dwFileAttributes;
    facts.owner = kind_of(owner, user);
    if (dacl != nullptr) facts.grants = grants_of(*dacl, user);
    return win32::judge_folder(facts);
  }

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
    if (const DWORD code = write_all(file.get(), bytes); code != ERROR_SUCCESS) {
      return win32::os_failure(code);
    }
    if (!::CloseHandle(file.release())) return win32::last_error_failure();
    return Done{};
  }

  Outcome replace_file(const std::string& utf8_path, std::string_view bytes) override {
    const auto path = wide_path(utf8_path);
    if (!path) return Failure{path.error()};
    // CREATE_NEW opens nothing that is there already, a link included.
    std::wstring temp_path;
    Handle file;
    for (int attempt = 1; !file.valid(); ++attempt) {
      auto name = temporary_beside(*path);
      if (!name) return Failure{name.error()};
      temp_path = std::move(name).value();
      file.reset(::CreateFileW(temp_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
      if (file.valid()) break;
      const DWORD code = ::GetLastError();
      if (code == ERROR_FILE_EXISTS && attempt < 8) continue;
      return win32::os_failure(code);
    }
    const auto fail = [&](DWORD code) {
      file.reset();
      ::DeleteFileW(temp_path.c_str());
      return Outcome(win32::os_failure(code));
    };
    if (const DWORD code = write_all(file.get(), bytes); code != ERROR_SUCCESS) return fail(code);
    if (!::FlushFileBuffers(file.get())) return fail(::GetLastError());
    if (!::CloseHandle(file.release())) return fail(::GetLastError());
    // The rename replaces the entry at the name, a link included, and never writes through it.
    if (!::MoveFileExW(temp_path.c_str(), path->c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return fail(::GetLastError());
    }
    return Done{};
  }

  // The name itself is opened, a reparse point (a link, a junction) never followed; its
  // attributes and names are the opened file's own.
  Expected<std::string> read_plain_file(const std::string& utf8_path, std::size_t limit) override {
    const auto path = wide_path(utf8_path);
    if (!path) return Failure{path.error()};
    const Handle file(::CreateFileW(path->c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) return win32::last_error_failure();
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file.get(), &info)) return win32::last_error_failure();
    if ((info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        ::GetFileType(file.get()) != FILE_TYPE_DISK) {
      return Failure{utf8_path + " is not a plain file"};
    }
    if (info.nNumberOfLinks != 1) return Failure{utf8_path + " has other names"};
    const std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    if (size > limit) return Failure{utf8_path + " is too large"};
    // One byte past the bound, for a file that grows while it is read.
    std::string bytes(limit + 1, '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - got, 1u << 30));
      DWORD done = 0;
      if (!::ReadFile(file.get(), bytes.data() + got, chunk, &done, nullptr)) {
        return win32::last_error_failure();
      }
      if (done == 0) break;
      got += done;
    }
    if (got > limit) return Failure{utf8_path + " is too large"};
    bytes.resize(got);
    return bytes;
  }

  // DeleteFileW removes a symbolic link itself and refuses a folder.
  Outcome remove_file(const std::string& utf8_path) override {
    const auto path = wide_path(utf8_path);
    if (!path) return Failure{path.error()};
    if (::DeleteFileW(path->c_str())) return Done{};
    const DWORD code = ::GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return Done{};
    return win32::os_failure(code);
  }
};

}  // namespace

std::unique_ptr<FileSystem> make_system_file_system() {
  return std::make_unique<Win32FileSystem>();
}

}  // namespace velmora
