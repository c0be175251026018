// The command lines handed to CreateProcessW carry arguments from outside the program (the
// LOCALAPPDATA folder goes into the boot switcher's); the child must split them back into
// exactly the arguments given. Checked against the C runtime's splitting rules, written out
// here on their own.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "core/command_line.h"

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// How the C runtime (since 2008) splits a command line into argv.
std::vector<std::string> split_like_the_c_runtime(std::string_view line) {
  std::vector<std::string> argv;
  std::size_t i = 0;
  // The program name: quotes toggle, backslashes are plain.
  std::string program;
  for (bool quoted = false; i < line.size(); ++i) {
    if (line[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && is_blank(line[i])) {
      break;
    } else {
      program += line[i];
    }
  }
  argv.push_back(program);

  for (;;) {
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size()) break;
    std::string arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !is_blank(line[i]))) {
      if (line[i] == '\\') {
        std::size_t run = 0;
        while (i < line.size() && line[i] == '\\') ++run, ++i;
        if (i < line.size() && line[i] == '"') {
          arg.append(run / 2, '\\');
          if (run % 2 == 1) arg += '"', ++i;
        } else {
          arg.append(run, '\\');
        }
      } else if (line[i] == '"') {
        // Inside quotes, a doubled quote is one literal quote and the quotes go on.
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    argv.push_back(arg);
  }
  return argv;
}

std::string without(std::string text, std::string_view unwanted) {
  std::erase_if(text, [&](char c) { return unwanted.find(c) != std::string_view::npos; });
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // A command line ends at its first NUL, and a file name holds no double quote.
  const std::string program =
      without(input.ConsumeRandomLengthString(64), std::string_view("\"\0", 2));
  if (program.empty()) return 0;
  std::vector<std::string> args;
  while (input.remaining_bytes() > 0 && args.size() < 16) {
    args.push_back(without(input.ConsumeRandomLengthString(256), std::string_view("\0", 1)));
  }

  const std::string line = velmora::windows_command_line(program, args);
  std::vector<std::string> expected{program};
  expected.insert(expected.end(), args.begin(), args.end());
  FUZZ_CHECK(split_like_the_c_runtime(line) == expected);

  for (const std::string& arg : args) {
    FUZZ_CHECK(split_like_the_c_runtime("\"p\" " + velmora::quote_windows_argument(arg)) ==
               std::vector<std::string>({"p", arg}));
  }
  return 0;
}
