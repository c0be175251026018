#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// One argument in the form that the Windows C runtime splits back into the same text.
std::string quote_windows_argument(std::string_view argument);

// The program name in double quotes, then each argument after one blank.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace velmora
