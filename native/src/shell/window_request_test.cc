/*
 * Checks reading requests from arguments, the round trip through text, and the reading of foreign
 * text. Results are compared as whole vectors, so order and repeats count as much as content, and
 * each table's `what` tells which case failed.
 */
#include "shell/window_request.h"

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

using Requests = std::vector<WindowRequest>;
constexpr WindowRequest kOpen = WindowRequest::open_desktop;
constexpr WindowRequest kRestart = WindowRequest::restart;

TEST(WindowRequests, ComeFromTheirExactArgumentsEachOnceInTheirOrder) {
  // The near misses differ from a real argument by case, dashes, a value or one stray character:
  // "--restart=1" leaves "restart=1" once the dashes are cut, and "--" leaves an empty name.
  const struct {
    const char* what;
    std::vector<std::string> args;
    Requests expected;
  } cases[] = {
      {"none", {}, {}},
      {"open", {"--open-desktop"}, {kOpen}},
      {"restart", {"--restart"}, {kRestart}},
      {"both, in their order", {"--restart", "--open-desktop"}, {kRestart, kOpen}},
      {"a repeat counts once",
       {"--open-desktop", "--restart", "--open-desktop"},
       {kOpen, kRestart}},
      {"among others", {"--dogfood=/tmp/x", "--verbose", "--restart", "extra"}, {kRestart}},
      {"near misses",
       {"--Restart", "-restart", "restart", "--restart=1", "--open-desktop ", "--open_desktop",
        "--", "open-desktop", "--restart\n"},
       {}},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(window_requests_from(test.args), test.expected) << test.what;
  }
}

TEST(WindowRequests, TravelAsTheirNamesAndComeBackTheSame) {
  for (const Requests& requests : {Requests{}, Requests{kOpen}, Requests{kRestart, kOpen}}) {
    EXPECT_EQ(decode_window_requests(encode_window_requests(requests)), requests);
  }
  // Pins the text itself; the round trip above would still pass if both directions changed
  // together.
  EXPECT_EQ(encode_window_requests({kOpen, kRestart}), "open-desktop\nrestart");
}

// Anything in the session can send the window a message: only whole known names count.
TEST(WindowRequests, ReadFromAHandOverKeepOnlyTheNamesTheyKnow) {
  // The NUL case gives its length, 7 + 1 + 12 = 20, because a view made from the bare literal
  // would stop at the NUL and read as a plain "restart".
  const struct {
    const char* what;
    std::string_view text;
    Requests expected;
  } cases[] = {
      {"empty", "", {}},
      {"a trailing line break", "restart\n", {kRestart}},
      {"empty lines", "\n\nopen-desktop\n\n", {kOpen}},
      {"an unknown name among them", "reboot\nrestart\nopen-desktop", {kRestart, kOpen}},
      {"parts of names", "restar\nopen-desktopx\n--restart\n restart", {}},
      {"a carriage return", "restart\r\n", {}},
      {"a repeat", "restart\nrestart", {kRestart}},
      {"a NUL inside", std::string_view("restart\0open-desktop", 20), {}},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(decode_window_requests(test.text), test.expected) << test.what;
  }
}

}  // namespace
}  // namespace velmora::shell
