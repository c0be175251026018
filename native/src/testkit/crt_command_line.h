#pragma once
// A reference for tests and fuzzers: how a Windows child splits its command line.

#include <string>
#include <string_view>
#include <vector>

namespace velmora::testkit {

// Splits a command line by the Windows C runtime's documented rules, written independently of
// the code under test: the program name ends at a blank or tab outside quotes and its quotes
// are dropped; then 2n backslashes and a quote give n backslashes and a quote that toggles
// quoted mode, 2n+1 backslashes and a quote give n backslashes and a literal quote, other
// backslashes are literal, a doubled quote inside quotes is a literal quote, and blanks or
// tabs outside quotes separate arguments.
inline std::vector<std::string> split_like_crt(std::string_view line) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::vector<std::string> argv;
  std::size_t i = 0;

  std::string program;
  bool in_quotes = false;
  for (; i < line.size() && (in_quotes || !blank(line[i])); ++i) {
    if (line[i] == '"') {
      in_quotes = !in_quotes;
    } else {
      program += line[i];
    }
  }
  argv.push_back(program);

  for (;;) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i == line.size()) break;
    std::string arg;
    in_quotes = false;
    while (i < line.size() && (in_quotes || !blank(line[i]))) {
      if (line[i] == '\\') {
        std::size_t run = 0;
        while (i < line.size() && line[i] == '\\') {
          ++run;
          ++i;
        }
        if (i < line.size() && line[i] == '"') {
          arg.append(run / 2, '\\');
          if (run % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(run, '\\');
        }
      } else if (line[i] == '"') {
        if (in_quotes && i + 1 < line.size() && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          in_quotes = !in_quotes;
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

}  // namespace velmora::testkit
