#include "base/command_line.h"

namespace velmora {

// The C runtime reads backslashes literally unless a double quote follows them; before a
// quote, 2n backslashes give n and leave the quote active, 2n+1 give n and a literal quote.
// So every quote of the text gets a backslash, the run before it is doubled, and a run at the
// very end of a quoted argument is doubled too, because the closing quote follows it.
std::string quote_windows_argument(std::string_view argument) {
  const bool quoted = argument.empty() || argument.find_first_of(" \t") != std::string_view::npos;
  std::string out;
  out.reserve(argument.size() + 2);
  if (quoted) out += '"';
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    out += c;
    backslashes = 0;
  }
  out.append(quoted ? 2 * backslashes : backslashes, '\\');
  if (quoted) out += '"';
  return out;
}

// The program name follows simpler rules (quotes toggle, backslashes are plain), so it is
// quoted as it stands; a file name cannot hold a double quote.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args) {
  std::string line = "\"";
  line += program;
  line += '"';
  for (const std::string& arg : args) {
    line += ' ';
    line += quote_windows_argument(arg);
  }
  return line;
}

}  // namespace velmora
