#include "base/command_line.h"
#include "testkit/case_names.h"

#include <gtest/gtest.h>

#include "testkit/crt_command_line.h"

#include <random>

namespace velmora {
namespace {

using namespace std::string_literals;

using testkit::split_like_crt;

TEST(SplitLikeCrt, FollowsTheDocumentedExamples) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(split_like_crt(R"("p" "a b c" d e)"), (Args{"p", "a b c", "d", "e"}));
  EXPECT_EQ(split_like_crt(R"("p" "ab\"c" "\\" d)"), (Args{"p", "ab\"c", "\\", "d"}));
  EXPECT_EQ(split_like_crt(R"("p" a\\\b d"e f"g h)"), (Args{"p", "a\\\\\\b", "de fg", "h"}));
  EXPECT_EQ(split_like_crt(R"("p" a\\\"b c d)"), (Args{"p", "a\\\"b", "c", "d"}));
  EXPECT_EQ(split_like_crt(R"("p" a\\\\"b c" d e)"), (Args{"p", "a\\\\b c", "d", "e"}));
  EXPECT_EQ(split_like_crt(R"("p" a"b"" c d)"), (Args{"p", "ab\" c d"}));
  EXPECT_EQ(split_like_crt("\"C:\\My Dir\\p.exe\"\t x"), (Args{"C:\\My Dir\\p.exe", "x"}));
}

struct QuoteCase {
  const char* what;
  std::string argument;
  std::string quoted;
};

void PrintTo(const QuoteCase& c, std::ostream* os) {
  *os << c.what;
}

class QuoteWindowsArgument : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteWindowsArgument, GivesTheCommandLineForm) {
  EXPECT_EQ(quote_windows_argument(GetParam().argument), GetParam().quoted) << GetParam().what;
  EXPECT_EQ(split_like_crt("\"p\" " + GetParam().quoted),
            (std::vector<std::string>{"p", GetParam().argument}))
      << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuoteWindowsArgument,
    ::testing::Values(
        QuoteCase{"plain", "-NoProfile", "-NoProfile"}, QuoteCase{"empty", "", R"("")"},
        QuoteCase{"blank", "Velmora Switch", R"("Velmora Switch")"},
        QuoteCase{"blank alone", " ", R"(" ")"}, QuoteCase{"tab", "a\tb", "\"a\tb\""},
        QuoteCase{"quote without blanks", R"(a"b)", R"(a\"b)"},
        QuoteCase{"quote alone", R"(")", R"(\")"},
        QuoteCase{"quotes with blanks", R"(say "hi")", R"("say \"hi\"")"},
        QuoteCase{"one backslash before a quote", R"(a\"b)", R"(a\\\"b)"},
        QuoteCase{"two backslashes before a quote", R"(a\\"b c)", R"("a\\\\\"b c")"},
        QuoteCase{"trailing backslash inside quotes", R"(C:\Program Files\)",
                  R"("C:\Program Files\\")"},
        QuoteCase{"trailing backslashes inside quotes", R"(a b\\)", R"("a b\\\\")"},
        QuoteCase{"trailing backslash without quotes stays", R"(C:\dir\)", R"(C:\dir\)"},
        QuoteCase{"backslashes not before a quote stay", R"(C:\a\\b c\d)", R"("C:\a\\b c\d")"},
        QuoteCase{"line feed is not a separator", "a\nb", "a\nb"},
        QuoteCase{"non-ASCII without blanks", "na\xC3\xAFve", "na\xC3\xAFve"},
        QuoteCase{"non-ASCII with blank and curly apostrophe",
                  "O\xE2\x80\x99"
                  "Brien \xC3\x86r\xC3\xB8",
                  "\"O\xE2\x80\x99"
                  "Brien \xC3\x86r\xC3\xB8\""}),
    velmora::testkit::NamedByWhat());

TEST(WindowsCommandLine, QuotesTheProgramAndJoinsWithBlanks) {
  EXPECT_EQ(windows_command_line("wsl.exe", {"-d", "velmora", "--", "pgrep", "-x", "labwc"}),
            R"("wsl.exe" -d velmora -- pgrep -x labwc)");
  EXPECT_EQ(windows_command_line("powershell.exe", {}), R"("powershell.exe")");
  EXPECT_EQ(windows_command_line("C:\\Program Files\\x.exe", {"", "a b", "c\""}),
            R"("C:\Program Files\x.exe" "" "a b" c\")");
}

void expect_round_trip(const std::vector<std::string>& args) {
  const std::string line = windows_command_line("powershell.exe", args);
  std::vector<std::string> expected{"powershell.exe"};
  expected.insert(expected.end(), args.begin(), args.end());
  ASSERT_EQ(split_like_crt(line), expected) << line;
}

// The characters that matter to the rule, plus ordinary, multi-byte and apostrophe ones.
const std::vector<std::string> kPieces{"a", " ", "\t", "\"", "\\", "'", "\xE2\x80\x99", "\xC3\xA9"};

TEST(WindowsCommandLine, EveryShortArgumentRoundTrips) {
  // All arguments of up to four pieces, each alone and between two neighbours that end in
  // a backslash and begin with a quote, where a fault would spill from one into the next.
  std::vector<std::string> arguments{""};
  std::size_t level_start = 0;
  for (int length = 1; length <= 4; ++length) {
    const std::size_t level_end = arguments.size();
    for (std::size_t i = level_start; i < level_end; ++i) {
      for (const std::string& piece : kPieces) arguments.push_back(arguments[i] + piece);
    }
    level_start = level_end;
  }
  for (const std::string& argument : arguments) {
    expect_round_trip({argument});
    expect_round_trip({"x\\", argument, "\"y"});
  }
}

TEST(WindowsCommandLine, RandomArgumentListsRoundTrip) {
  std::mt19937 random(20240531);
  std::uniform_int_distribution<std::size_t> count(0, 6);
  std::uniform_int_distribution<std::size_t> length(0, 12);
  std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
  for (int round = 0; round < 20000; ++round) {
    std::vector<std::string> args(count(random));
    for (std::string& arg : args) {
      for (std::size_t n = length(random); n > 0; --n) arg += kPieces[piece(random)];
    }
    expect_round_trip(args);
  }
}

}  // namespace
}  // namespace velmora
