#pragma once
// The few rules of Windows path syntax that the platform layer needs.

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::win32 {

inline bool is_separator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

inline bool is_drive_letter(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

// The end of `count` components from `from` on, past the separator after the last one.
inline std::size_t skip_components(std::wstring_view path, std::size_t from, int count) {
  std::size_t at = from;
  for (int i = 0; i < count && at < path.size(); ++i) {
    while (at < path.size() && !is_separator(path[at])) ++at;
    if (at < path.size()) ++at;
  }
  return at;
}

// The length of the part that names a volume rather than a folder: "C:\" or "C:",
// "\\server\share\", "\\?\C:\", "\\?\UNC\server\share\", "\\?\Volume{...}\", or a
// lone leading separator; 0 for a relative path.
inline std::size_t root_length(std::wstring_view path) {
  const auto drive_root = [&](std::size_t at) {
    if (path.size() - at >= 2 && is_drive_letter(path[at]) && path[at + 1] == L':') {
      return at + 2 + (path.size() > at + 2 && is_separator(path[at + 2]) ? 1 : 0);
    }
    return std::size_t{0};
  };
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    const bool device =
        path.size() >= 4 && (path[2] == L'?' || path[2] == L'.') && is_separator(path[3]);
    if (!device) return skip_components(path, 2, 2);  // \\server\share
    if (const std::size_t drive = drive_root(4); drive != 0) return drive;
    const std::wstring_view rest = path.substr(4);
    if (rest.size() >= 4 && (rest[0] == L'U' || rest[0] == L'u') &&
        (rest[1] == L'N' || rest[1] == L'n') && (rest[2] == L'C' || rest[2] == L'c') &&
        is_separator(rest[3])) {
      return skip_components(path, 8, 2);
    }
    return skip_components(path, 4, 1);
  }
  if (const std::size_t drive = drive_root(0); drive != 0) return drive;
  return !path.empty() && is_separator(path[0]) ? 1 : 0;
}

// True for a path that names one place whatever the current folder and drive are.
inline bool is_fully_qualified(std::wstring_view path) {
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) return true;
  return path.size() >= 3 && is_drive_letter(path[0]) && path[1] == L':' && is_separator(path[2]);
}

// The folder and a file name with one backslash between them.
inline std::wstring join(std::wstring_view folder, std::wstring_view name) {
  std::wstring path(folder);
  if (!path.empty() && !is_separator(path.back())) path += L'\\';
  path += name;
  return path;
}

}  // namespace velmora::win32
