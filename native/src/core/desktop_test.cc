#include "core/desktop.h"
#include "testkit/case_names.h"

#include <gtest/gtest.h>

#include "testkit/utf16.h"

#include "testkit/fake_platform.h"

namespace velmora {
namespace {

using namespace std::string_literals;
using testkit::captured;
using testkit::FakeProcessRunner;
using testkit::RecordedRun;

using testkit::utf16le;

const std::vector<std::string> kListArgs{"-l", "-q"};
const std::vector<std::string> kProbeArgs{"-d", "velmora", "--", "pgrep", "-x", "labwc"};
const std::vector<std::string> kLaunchArgs{"-d",   "velmora", "--",
                                           "bash", "-lc",     "/usr/local/bin/velmora-desktop"};
const std::vector<std::string> kStopArgs{"-d", "velmora", "--", "pkill", "-x", "labwc"};

struct ListingCase {
  const char* what;
  std::string out;
  std::string err;
  bool installed;
};

class Listing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(Listing, FindsTheDistributionLine) {
  EXPECT_EQ(listing_names_distro(GetParam().out, GetParam().err), GetParam().installed)
      << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Listing,
    ::testing::Values(
        ListingCase{"utf16 CR LF among others", utf16le("Ubuntu\r\nvelmora\r\nDebian\r\n"), "",
                    true},
        ListingCase{"same listing in utf8", "Ubuntu\r\nvelmora\r\nDebian\r\n", "", true},
        ListingCase{"last line without line feed", "Ubuntu\nvelmora", "", true},
        ListingCase{"other capitalisation", "Velmora\r\n", "", false},
        ListingCase{"suffix", "velmora2\r\n", "", false},
        ListingCase{"word before", "* velmora\r\n", "", false},
        ListingCase{"blanks and tabs around", " \tvelmora \t\r\n", "", true},
        ListingCase{"no-break space and ideographic space", "\xC2\xA0velmora\xE3\x80\x80\n", "",
                    true},
        ListingCase{"trailing U+0000", "velmora\0\0\r\n"s, "", true},
        ListingCase{"utf16 trailing U+0000", utf16le("velmora") + "\0\0\0\0"s + utf16le("\r\n"), "",
                    true},
        ListingCase{"blank behind U+0000 stays", "velmora\0 \n"s, "", false},
        ListingCase{"lone carriage return is not a line end", "Ubuntu\rvelmora\n", "", false},
        ListingCase{"empty listing", "", "", false},
        ListingCase{"name only in standard error", "Ubuntu\r\n", utf16le("velmora\r\n"), true},
        ListingCase{"name in error joined after a last line without feed", "Ubuntu", "velmora",
                    true},
        ListingCase{"white-space-only standard error is not appended", "velm", " \r\n", false},
        ListingCase{"error text is kept untrimmed", "", "  velmora  \n", true}),
    velmora::testkit::NamedByWhat());

TEST(Status, RegisteredAndRunning) {
  FakeProcessRunner runner;
  runner.capture_answers.push_back(captured(0, utf16le("velmora\r\n")));
  runner.wait_answers.push_back(std::uint32_t{0});

  EXPECT_EQ(status(runner), (DesktopStatus{true, true}));
  ASSERT_EQ(runner.runs.size(), 2u);
  EXPECT_EQ(runner.runs[0].kind, RecordedRun::Kind::capture);
  EXPECT_EQ(runner.runs[0].program, "wsl.exe");
  EXPECT_EQ(runner.runs[0].args, kListArgs);
  EXPECT_EQ(runner.runs[0].limit, kWslWaitLimit);
  EXPECT_EQ(runner.runs[1].kind, RecordedRun::Kind::wait);
  EXPECT_EQ(runner.runs[1].args, kProbeArgs);
  EXPECT_EQ(runner.runs[1].limit, kWslWaitLimit);
}

TEST(Status, ProbeExitCodeDecidesRunning) {
  for (std::uint32_t code : {1u, 2u, 0xFFFFFFFFu}) {
    FakeProcessRunner runner;
    runner.capture_answers.push_back(captured(0, "velmora\n"));
    runner.wait_answers.push_back(code);
    EXPECT_EQ(status(runner), (DesktopStatus{true, false})) << code;
  }
}

TEST(Status, NonZeroListingExitStillCounts) {
  FakeProcessRunner runner;
  runner.capture_answers.push_back(captured(1, "velmora\n"));
  runner.wait_answers.push_back(Failure{"timed out"});
  EXPECT_EQ(status(runner), (DesktopStatus{true, false}));
}

TEST(Status, NotRegisteredSkipsTheProbe) {
  for (auto listing : {Expected<CapturedRun>(captured(0, "")),
                       Expected<CapturedRun>(Failure{"program not found"})}) {
    FakeProcessRunner runner;
    runner.capture_answers.push_back(listing);
    EXPECT_EQ(status(runner), (DesktopStatus{false, false}));
    EXPECT_EQ(runner.runs.size(), 1u);
  }
}

TEST(OpenDesktop, NotSetUpRunsOnlyTheListing) {
  FakeProcessRunner runner;
  runner.capture_answers.push_back(captured(0, "Ubuntu\n"));
  const auto result = open_desktop(runner);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Velmora is not set up on this PC yet.");
  EXPECT_EQ(runner.runs.size(), 1u);
}

TEST(OpenDesktop, AlreadyRunningStartsNothing) {
  FakeProcessRunner runner;
  runner.capture_answers.push_back(captured(0, "velmora\n"));
  runner.wait_answers.push_back(std::uint32_t{0});
  const auto result = open_desktop(runner);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (DesktopStatus{true, true}));
  EXPECT_EQ(runner.runs.size(), 2u);
}

TEST(OpenDesktop, StoppedLaunchesDetachedAfterBothChecks) {
  FakeProcessRunner runner;
  runner.capture_answers.push_back(captured(0, "velmora\n"));
  runner.wait_answers.push_back(std::uint32_t{1});
  runner.detached_answers.push_back(Done{});
  const auto result = open_desktop(runner);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (DesktopStatus{true, true}));
  ASSERT_EQ(runner.runs.size(), 3u);
  EXPECT_EQ(runner.runs[2].kind, RecordedRun::Kind::detached);
  EXPECT_EQ(runner.runs[2].program, "wsl.exe");
  EXPECT_EQ(runner.runs[2].args, kLaunchArgs);
}

TEST(OpenDesktop, LaunchFailureCarriesTheDescription) {
  FakeProcessRunner runner;
  runner.capture_answers.push_back(captured(0, "velmora\n"));
  runner.wait_answers.push_back(std::uint32_t{1});
  runner.detached_answers.push_back(Failure{"Access is denied. (os error 5)"});
  const auto result = open_desktop(runner);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not start the Velmora desktop: Access is denied. (os error 5)");
}

struct UntoldCase {
  const char* what;
  Expected<CapturedRun> listing;
  Expected<std::uint32_t> probe;
  std::string text;
  std::size_t runs;
};

// A check that could not tell must never be read as "not running": that would start a second
// desktop beside the one that runs.
TEST(OpenDesktop, NeverLaunchesAfterACheckThatCouldNotTell) {
  const std::string timed_out = "Connection timed out (os error 110)";
  const UntoldCase cases[] = {
      {"listing timed out", Failure{timed_out}, 1u,
       "Could not check the Velmora desktop: " + timed_out, 1},
      {"listing too large", Failure{kOutputTooLarge}, 1u,
       "Could not check the Velmora desktop: " + std::string(kOutputTooLarge), 1},
      {"no wsl.exe at all", Failure{kProgramNotFound}, 1u, "Velmora is not set up on this PC yet.",
       1},
      {"probe timed out", captured(0, "velmora\n"), Failure{timed_out},
       "Could not check the Velmora desktop: " + timed_out, 2},
      {"wsl.exe gone before the probe", captured(0, "velmora\n"), Failure{kProgramNotFound},
       "Could not check the Velmora desktop: program not found", 2},
  };
  for (const UntoldCase& c : cases) {
    FakeProcessRunner runner;
    runner.capture_answers.push_back(c.listing);
    runner.wait_answers.push_back(c.probe);
    runner.detached_answers.push_back(Done{});
    const auto result = open_desktop(runner);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), c.text) << c.what;
    EXPECT_EQ(runner.runs.size(), c.runs) << c.what;
    for (const RecordedRun& run : runner.runs) {
      EXPECT_NE(run.kind, RecordedRun::Kind::detached) << c.what;
    }
  }
}

TEST(CloseDesktop, AlwaysAnswersStoppedWithOnlyTheStop) {
  for (auto stop : {Expected<std::uint32_t>(0u), Expected<std::uint32_t>(1u),
                    Expected<std::uint32_t>(Failure{"program not found"})}) {
    FakeProcessRunner runner;
    runner.wait_answers.push_back(stop);
    EXPECT_EQ(close_desktop(runner), (DesktopStatus{true, false}));
    ASSERT_EQ(runner.runs.size(), 1u);
    EXPECT_EQ(runner.runs[0].args, kStopArgs);
    EXPECT_EQ(runner.runs[0].limit, kWslWaitLimit);
  }
}

TEST(DesktopStatusJson, HasNoWhiteSpaceAndFixedOrder) {
  EXPECT_EQ(to_json({true, false}), R"({"installed":true,"running":false})");
  EXPECT_EQ(to_json({false, false}), R"({"installed":false,"running":false})");
  EXPECT_EQ(to_json({true, true}), R"({"installed":true,"running":true})");
}

}  // namespace
}  // namespace velmora
