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
#include "base/command_line.h"
#include "testkit/crt_command_line.h"

namespace {

using velmora::testkit::split_like_crt;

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
  FUZZ_CHECK(split_like_crt(line) == expected);

  for (const std::string& arg : args) {
    FUZZ_CHECK(split_like_crt("\"p\" " + velmora::quote_windows_argument(arg)) ==
               std::vector<std::string>({"p", arg}));
  }
  return 0;
}
