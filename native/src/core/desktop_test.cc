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
const std::vector<std::string> kRunningArgs{"--list", "--running", "--quiet"};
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

// The args of each run, in order.
std::vector<std::vector<std::string>> args_of(const FakeProcessRunner& runner) {
  std::vector<std::vector<std::string>> args;
  for (const RecordedRun& run : runner.runs) args.push_back(run.args);
  return args;
}

// A run inside the distribution starts it when it is stopped.
bool ran_inside(const FakeProcessRunner& runner) {
  for (const RecordedRun& run : runner.runs) {
    if (!run.args.empty() && run.args[0] == "-d") return true;
  }
  return false;
}

TEST(Status, AsksTheRunningListFirstWithTheLimit) {
  FakeProcessRunner runner;
  runner.capture_answers.push_back(captured(0, utf16le("Ubuntu\r\nvelmora\r\n")));
  runner.wait_answers.push_back(std::uint32_t{0});

  EXPECT_EQ(status(runner), (DesktopStatus{true, true}));
  ASSERT_EQ(runner.runs.size(), 2u);
  EXPECT_EQ(runner.runs[0].kind, RecordedRun::Kind::capture);
  EXPECT_EQ(runner.runs[0].program, "wsl.exe");
  EXPECT_EQ(runner.runs[0].args, kRunningArgs);
  EXPECT_EQ(runner.runs[0].limit, kWslWaitLimit);
  EXPECT_EQ(runner.runs[1].kind, RecordedRun::Kind::wait);
  EXPECT_EQ(runner.runs[1].args, kProbeArgs);
  EXPECT_EQ(runner.runs[1].limit, kWslWaitLimit);
}

struct StatusCase {
  const char* what;
  Expected<CapturedRun> running_list;
  std::optional<Expected<CapturedRun>> full_list;  // asked only when not on the running list
  std::optional<Expected<std::uint32_t>> probe;    // run only when on the running list
  DesktopStatus status;
};

TEST(Status, RunsNothingInsideAStoppedDistribution) {
  const std::string timed_out = "Connection timed out (os error 110)";
  const StatusCase cases[] = {
      {"running, desktop up", captured(0, "velmora\r\n"), std::nullopt, 0u, {true, true}},
      {"running, no desktop", captured(0, "velmora\r\n"), std::nullopt, 1u, {true, false}},
      {"running, probe exit 2", captured(0, "velmora\r\n"), std::nullopt, 2u, {true, false}},
      {"running, probe exit -1",
       captured(0, "velmora\r\n"),
       std::nullopt,
       0xFFFFFFFFu,
       {true, false}},
      {"running, probe timed out",
       captured(0, "velmora\r\n"),
       std::nullopt,
       Failure{timed_out},
       {true, false}},
      {"running list with a non-zero exit",
       captured(1, "velmora\r\n"),
       std::nullopt,
       0u,
       {true, true}},
      {"stopped",
       captured(0, ""),
       captured(0, utf16le("velmora\r\n")),
       std::nullopt,
       {true, false}},
      {"another one runs",
       captured(0, utf16le("Ubuntu\r\n")),
       captured(0, "Ubuntu\nvelmora\n"),
       std::nullopt,
       {true, false}},
      {"not registered", captured(0, ""), captured(0, "Ubuntu\r\n"), std::nullopt, {false, false}},
      {"running list failed",
       Failure{timed_out},
       captured(0, "velmora\r\n"),
       std::nullopt,
       {true, false}},
      {"running list failed, full list failed",
       Failure{timed_out},
       Failure{timed_out},
       std::nullopt,
       {false, false}},
      {"no wsl.exe",
       Failure{"program not found"},
       Failure{"program not found"},
       std::nullopt,
       {false, false}},
      // The running list counts only its own lines, unlike the full one.
      {"name only in the running list's error",
       captured(0, "", "velmora\r\n"),
       captured(0, "velmora\r\n"),
       std::nullopt,
       {true, false}},
  };
  for (const StatusCase& c : cases) {
    FakeProcessRunner runner;
    runner.capture_answers.push_back(c.running_list);
    if (c.full_list) runner.capture_answers.push_back(*c.full_list);
    if (c.probe) runner.wait_answers.push_back(*c.probe);
    EXPECT_EQ(status(runner), c.status) << c.what;

    std::vector<std::vector<std::string>> expected{kRunningArgs};
    expected.push_back(c.probe ? kProbeArgs : kListArgs);
    EXPECT_EQ(args_of(runner), expected) << c.what;
    EXPECT_EQ(ran_inside(runner), c.probe.has_value()) << c.what;
  }
}

struct OpenCase {
  const char* what;
  Expected<CapturedRun> running_list;
  std::optional<Expected<CapturedRun>> full_list;
  std::optional<Expected<std::uint32_t>> probe;
  std::optional<std::string> failure;
  std::vector<std::vector<std::string>> runs;
};

TEST(OpenDesktop, ChecksWhatItMustAndLaunchesOnlyWithoutADesktop) {
  const std::string timed_out = "Connection timed out (os error 110)";
  const std::string could_not_check = "Could not check the Velmora desktop: " + timed_out;
  const OpenCase cases[] = {
      {"not registered",
       captured(0, ""),
       captured(0, "Ubuntu\n"),
       std::nullopt,
       "Velmora is not set up on this PC yet.",
       {kRunningArgs, kListArgs}},
      {"no wsl.exe at all",
       Failure{kProgramNotFound},
       Failure{kProgramNotFound},
       std::nullopt,
       "Velmora is not set up on this PC yet.",
       {kRunningArgs, kListArgs}},
      // Stopped: no desktop can run, so no probe that would start it first.
      {"stopped",
       captured(0, ""),
       captured(0, "velmora\n"),
       std::nullopt,
       std::nullopt,
       {kRunningArgs, kListArgs, kLaunchArgs}},
      {"running with its desktop",
       captured(0, "velmora\n"),
       std::nullopt,
       0u,
       std::nullopt,
       {kRunningArgs, kProbeArgs}},
      {"running without its desktop",
       captured(0, "velmora\n"),
       std::nullopt,
       1u,
       std::nullopt,
       {kRunningArgs, kProbeArgs, kLaunchArgs}},
      // A check that could not tell must never be read as "no desktop": that would start a
      // second desktop beside the one that runs.
      {"running list timed out",
       Failure{timed_out},
       std::nullopt,
       std::nullopt,
       could_not_check,
       {kRunningArgs}},
      {"running list too large",
       Failure{kOutputTooLarge},
       std::nullopt,
       std::nullopt,
       "Could not check the Velmora desktop: " + std::string(kOutputTooLarge),
       {kRunningArgs}},
      {"full list timed out",
       captured(0, ""),
       Failure{timed_out},
       std::nullopt,
       could_not_check,
       {kRunningArgs, kListArgs}},
      {"probe timed out",
       captured(0, "velmora\n"),
       std::nullopt,
       Failure{timed_out},
       could_not_check,
       {kRunningArgs, kProbeArgs}},
      {"wsl.exe gone before the probe",
       captured(0, "velmora\n"),
       std::nullopt,
       Failure{kProgramNotFound},
       "Could not check the Velmora desktop: program not found",
       {kRunningArgs, kProbeArgs}},
  };
  for (const OpenCase& c : cases) {
    FakeProcessRunner runner;
    runner.capture_answers.push_back(c.running_list);
    if (c.full_list) runner.capture_answers.push_back(*c.full_list);
    if (c.probe) runner.wait_answers.push_back(*c.probe);
    runner.detached_answers.push_back(Done{});
    const auto result = open_desktop(runner);
    if (c.failure) {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error(), *c.failure) << c.what;
    } else {
      ASSERT_TRUE(result) << c.what << ": " << result.error();
      EXPECT_EQ(*result, (DesktopStatus{true, true})) << c.what;
    }
    EXPECT_EQ(args_of(runner), c.runs) << c.what;
    const bool launched = c.runs.back() == kLaunchArgs;
    EXPECT_EQ(runner.runs.back().kind == RecordedRun::Kind::detached, launched) << c.what;
  }
}

TEST(OpenDesktop, LaunchFailureCarriesTheDescription) {
  FakeProcessRunner runner;
  runner.capture_answers.push_back(captured(0, ""));
  runner.capture_answers.push_back(captured(0, "velmora\n"));
  runner.detached_answers.push_back(Failure{"Access is denied. (os error 5)"});
  const auto result = open_desktop(runner);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Could not start the Velmora desktop: Access is denied. (os error 5)");
  ASSERT_EQ(runner.runs.size(), 3u);
  EXPECT_EQ(runner.runs[2].kind, RecordedRun::Kind::detached);
  EXPECT_EQ(runner.runs[2].program, "wsl.exe");
}

TEST(CloseDesktop, StopsOnlyARunningDistribution) {
  for (auto stop : {Expected<std::uint32_t>(0u), Expected<std::uint32_t>(1u),
                    Expected<std::uint32_t>(Failure{"program not found"})}) {
    FakeProcessRunner runner;
    runner.capture_answers.push_back(captured(0, utf16le("velmora\r\n")));
    runner.wait_answers.push_back(stop);
    EXPECT_EQ(close_desktop(runner), (DesktopStatus{true, false}));
    EXPECT_EQ(args_of(runner), (std::vector<std::vector<std::string>>{kRunningArgs, kStopArgs}));
    EXPECT_EQ(runner.runs[1].limit, kWslWaitLimit);
  }
  for (auto listing :
       {Expected<CapturedRun>(captured(0, "")), Expected<CapturedRun>(captured(0, "Ubuntu\r\n")),
        Expected<CapturedRun>(Failure{"Connection timed out (os error 110)"}),
        Expected<CapturedRun>(Failure{"program not found"})}) {
    FakeProcessRunner runner;
    runner.capture_answers.push_back(listing);
    runner.wait_answers.push_back(0u);
    EXPECT_EQ(close_desktop(runner), (DesktopStatus{true, false}));
    EXPECT_EQ(args_of(runner), (std::vector<std::vector<std::string>>{kRunningArgs}));
  }
}

TEST(DesktopStatusJson, HasNoWhiteSpaceAndFixedOrder) {
  EXPECT_EQ(to_json({true, false}), R"({"installed":true,"running":false})");
  EXPECT_EQ(to_json({false, false}), R"({"installed":false,"running":false})");
  EXPECT_EQ(to_json({true, true}), R"({"installed":true,"running":true})");
}

}  // namespace
}  // namespace velmora
