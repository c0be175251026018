#pragma once
// The program lookup behind the Win32 process runner, open to tests.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::win32 {

// The folders searched for a bare program name, in the order of platform/process.h.
std::vector<std::wstring> program_search_folders();

// The first folder's file of that name (a folder of that name does not count). A name with
// a directory part is returned as it stands; an empty name is never found.
std::optional<std::wstring> find_program(std::wstring_view name,
                                         const std::vector<std::wstring>& folders);

}  // namespace velmora::win32
