// The command lines handed to CreateProcessW carry arguments from outside the program (the
// LOCALAPPDATA folder goes into the boot switcher's); the child must split them back into
// exactly the arguments given. Checked against the C runtime's splitting rules, written out
// here on their own.
// The boot switcher's command goes further: LOCALAPPDATA and SystemRoot sit in PowerShell
// literals, the elevated command inside those of the outer one. Whatever the folders hold, the
// code around the literals stays the same and each literal reads back as the value put in.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/command_line.h"
#include "check.h"
#include "core/restart.h"
#include "testkit/crt_command_line.h"
#include "testkit/fake_platform.h"
#include "utf8_reference.h"

namespace {

using velmora::testkit::split_like_crt;

std::string without(std::string text, std::string_view unwanted) {
  std::erase_if(text, [&](char c) { return unwanted.find(c) != std::string_view::npos; });
  return text;
}

// PowerShell code read as its tokenizer reads single-quoted literals: one opens and closes at
// any of the five single quotes, and two of them in a row inside it stand for the second.
// The code that has none of them outside literals, as the boot switcher's has none.
struct Literals {
  std::string skeleton;  // the code with each literal as ''
  std::vector<std::string> values;
};

bool is_single_quote(char32_t c) {
  return c == U'\'' || (c >= U'\u2018' && c <= U'\u201B');
}

std::optional<Literals> read_literals(std::string_view code) {
  const auto points = velmora::fuzz::strict_utf8(code);
  if (!points) return std::nullopt;
  Literals read;
  for (std::size_t i = 0; i < points->size(); ++i) {
    const char32_t c = (*points)[i];
    if (!is_single_quote(c)) {
      velmora::fuzz::append_utf8(read.skeleton, c);
      continue;
    }
    std::string value;
    for (++i;; ++i) {
      if (i == points->size()) return std::nullopt;  // left open
      if (is_single_quote((*points)[i])) {
        if (i + 1 == points->size() || !is_single_quote((*points)[i + 1])) break;
        ++i;
      }
      velmora::fuzz::append_utf8(value, (*points)[i]);
    }
    read.skeleton += "''";
    read.values.push_back(std::move(value));
  }
  return read;
}

// What the elevated script is asked to do; each takes the same way to it.
enum class Asked { restart, dry_run, clear };

// The outer PowerShell's -Command text for these folders, or nothing when refused.
std::optional<std::string> restart_command(const std::string& base, const std::string& windows,
                                           Asked asked) {
  velmora::testkit::FakePlatform fake;
  fake.files.style = velmora::PathStyle::windows;
  fake.environment.variables["LOCALAPPDATA"] = base;
  fake.environment.variables["SystemRoot"] = windows;
  fake.processes.capture_answers.push_back(velmora::testkit::captured(0, ""));
  const auto answer = asked == Asked::clear
                          ? velmora::clear_boot_choice(fake.platform())
                          : velmora::restart_into_velmora(fake.platform(), asked == Asked::dry_run);
  if (!answer) {
    FUZZ_CHECK(fake.processes.runs.empty() && fake.files.writes == 0);
    return std::nullopt;
  }
  const auto& run = fake.processes.runs.at(0);
  FUZZ_CHECK(run.program == "powershell.exe" && run.args.size() == 5);
  FUZZ_CHECK(split_like_crt(velmora::windows_command_line(run.program, run.args)) ==
             std::vector<std::string>({run.program, "-NoProfile", "-ExecutionPolicy", "Bypass",
                                       "-Command", run.args[4]}));
  return run.args[4];
}

std::string joined(const std::string& folder, std::string_view rest) {
  const bool separated = folder.ends_with('\\') || folder.ends_with('/');
  return folder + (separated ? "" : "\\") + std::string(rest);
}

void check_restart(const std::string& base, const std::string& windows, Asked asked) {
  const auto command = restart_command(base, windows, asked);
  if (!command) return;
  const auto plain = restart_command(R"(C:\A)", R"(C:\W)", asked);
  FUZZ_CHECK(plain.has_value());

  const auto outer = read_literals(*command);
  const auto plain_outer = read_literals(*plain);
  FUZZ_CHECK(outer && plain_outer && outer->skeleton == plain_outer->skeleton);
  // The elevated program and its five arguments stand where they stand for plain folders,
  // found there by the program's value; every other literal is the plain command's own.
  constexpr std::string_view kElevated = R"(System32\WindowsPowerShell\v1.0\powershell.exe)";
  const auto& plain_values = plain_outer->values;
  const auto program =
      std::find(plain_values.begin(), plain_values.end(), joined(R"(C:\W)", kElevated));
  FUZZ_CHECK(program != plain_values.end());
  const auto at = static_cast<std::size_t>(program - plain_values.begin());
  FUZZ_CHECK(at + 6 <= plain_values.size());
  FUZZ_CHECK(outer->values[at] == joined(windows, kElevated));
  for (std::size_t i = 0; i < plain_values.size(); ++i) {
    if (i != at && i != at + 5) FUZZ_CHECK(outer->values[i] == plain_values[i]);
  }

  // Start-Process joins the arguments with blanks; the elevated PowerShell splits them again.
  std::string line = "\"p\"";
  for (std::size_t i = at + 1; i < at + 6; ++i) line += " " + outer->values[i];
  const std::vector<std::string> argv = split_like_crt(line);
  FUZZ_CHECK(argv.size() == 6);
  FUZZ_CHECK(std::vector<std::string>(argv.begin() + 1, argv.begin() + 5) ==
             std::vector<std::string>({"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"}));

  const auto inner = read_literals(argv[5]);
  const auto plain_inner = read_literals(split_like_crt("\"p\" " + plain_values[at + 5]).at(1));
  FUZZ_CHECK(inner && plain_inner && inner->skeleton == plain_inner->skeleton);
  constexpr std::string_view kScript = R"(Velmora Switch\boot-switch.ps1)";
  const auto& plain_inner_values = plain_inner->values;
  const auto script =
      std::find(plain_inner_values.begin(), plain_inner_values.end(), joined(R"(C:\A)", kScript));
  FUZZ_CHECK(script != plain_inner_values.end());
  const auto script_at = static_cast<std::size_t>(script - plain_inner_values.begin());
  FUZZ_CHECK(inner->values[script_at] == joined(base, kScript));
  for (std::size_t i = 0; i < plain_inner_values.size(); ++i) {
    if (i != script_at) FUZZ_CHECK(inner->values[i] == plain_inner_values[i]);
  }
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

  // The first two arguments serve as LOCALAPPDATA and SystemRoot too, which the system hands
  // over as well-formed text; a third asks for a dry run, a fourth for the clear instead.
  if (args.size() >= 2 && velmora::fuzz::strict_utf8(args[0]) &&
      velmora::fuzz::strict_utf8(args[1])) {
    check_restart(args[0], args[1],
                  args.size() >= 4   ? Asked::clear
                  : args.size() == 3 ? Asked::dry_run
                                     : Asked::restart);
  }
  return 0;
}
