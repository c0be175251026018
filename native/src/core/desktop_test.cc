/*
 * Tests how the desktop is queried, opened and closed through wsl.exe, with a fake runner in place
 * of real processes, and the helpers that read a listing, shorten a failure text and write the
 * status as JSON. A process test queues answers by kind (capture, wait, detached) in the order
 * they will be asked for, makes one call, then compares the result with the recorded runs and the
 * listings that were waited for. The rule behind these tests is that a command inside a stopped
 * distribution starts it, so status and close must not issue one there, and open may do so only to
 * launch.
 */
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

// These argument lists are written out as literals, so a change to kDistroName, kCompositor or
// kLauncher fails here until both sides agree.
const std::vector<std::string> kListArgs{"-l", "-q"};
const std::vector<std::string> kRunningArgs{"--list", "--running", "--quiet"};
const std::vector<std::string> kProbeArgs{"-d", "velmora", "--", "pgrep", "-x", "labwc"};
const std::vector<std::string> kLaunchArgs{"-d",   "velmora", "--",
                                           "bash", "-lc",     "/usr/local/bin/velmora-desktop"};
const std::vector<std::string> kStopArgs{"-d", "velmora", "--", "pkill", "-x", "labwc"};

// Both outputs are raw bytes as the child would write them. Each is decoded on its own, so one
// case can pair UTF-8 output with a UTF-16LE error.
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

// The error text goes on a new line after the output: "Ubuntu" and "velmora" make two lines and a
// match, where plain joining would give "Ubuntuvelmora" and none. A lone carriage return ends no
// line, so "Ubuntu\rvelmora" stays one line that is not the name. Literals with an embedded U+0000
// need the s suffix, since without it the string would end at the first one.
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
  // Program, limit and kind are dropped here, so a test that cares about them has to look at the
  // runs themselves.
  std::vector<std::vector<std::string>> args;
  for (const RecordedRun& run : runner.runs) args.push_back(run.args);
  return args;
}

// A run inside the distribution starts it when it is stopped.
bool ran_inside(const FakeProcessRunner& runner) {
  for (const RecordedRun& run : runner.runs) {
    // The commands meant for the distribution begin with "-d", while the two listings begin with
    // "-l" and "--list". The check for empty comes first because args[0] needs an element.
    if (!run.args.empty() && run.args[0] == "-d") return true;
  }
  return false;
}

// What wsl.exe prints, in UTF-16LE, where Windows lacks the optional component.
const std::string kNoComponent =
    "The Windows Subsystem for Linux optional component is not enabled. Please enable it and "
    "try again.\r\nSee https://aka.ms/wslinstall for details.\r\n"
    "Error code: Wsl/WSL_E_WSL_OPTIONAL_COMPONENT_REQUIRED\r\n";
// The same message as listing_failure_text() returns it: each CR LF has become a single line feed,
// and the last one is gone because feeds are put only between lines.
const std::string kNoComponentDetail =
    "The Windows Subsystem for Linux optional component is not enabled. Please enable it and "
    "try again.\nSee https://aka.ms/wslinstall for details.\n"
    "Error code: Wsl/WSL_E_WSL_OPTIONAL_COMPONENT_REQUIRED";
// And where no distribution is registered at all, with its exit code of -1.
const std::string kNoDistributions =
    "Windows Subsystem for Linux has no installed distributions.\r\n\r\nUse 'wsl.exe --list "
    "--online' to list available distributions\r\nand 'wsl.exe --install <Distro>' to "
    "install.\r\n";

TEST(Status, StartsBothListingsWithTheLimitBeforeWaitingForEither) {
  FakeProcessRunner runner;
  runner.capture_answers.push_back(captured(0, utf16le("Ubuntu\r\nvelmora\r\n")));
  runner.capture_answers.push_back(captured(0, utf16le("Ubuntu\r\nvelmora\r\n")));
  // The probe's exit code: pgrep ends with 0 when it found the process, and only 0 counts as a
  // desktop that is up.
  runner.wait_answers.push_back(std::uint32_t{0});

  EXPECT_EQ(status(runner), (DesktopStatus{true, true}));
  ASSERT_EQ(runner.runs.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(runner.runs[i].kind, RecordedRun::Kind::started);
    EXPECT_EQ(runner.runs[i].program, "wsl.exe");
    EXPECT_EQ(runner.runs[i].limit, kWslWaitLimit);
    // Neither listing had been answered when this one started, so the two overlap. Waiting for the
    // first before starting the second would make this 1 for the second.
    EXPECT_EQ(runner.runs[i].answers_before, 0u);
  }
  EXPECT_EQ(runner.runs[0].args, kRunningArgs);
  EXPECT_EQ(runner.runs[1].args, kListArgs);
  // The probe only once the running list has answered, and the full list is not waited for.
  EXPECT_EQ(runner.runs[2].kind, RecordedRun::Kind::wait);
  EXPECT_EQ(runner.runs[2].args, kProbeArgs);
  EXPECT_EQ(runner.runs[2].limit, kWslWaitLimit);
  EXPECT_EQ(runner.runs[2].answers_before, 1u);
  // Only the running list was waited for. It already proves that the distribution is registered,
  // so the full list's answer is not needed.
  EXPECT_EQ(runner.answered, (std::vector<std::size_t>{0}));
}

// The probe has two layers: no value means that no probe may run, while a value holding a Failure
// means that it runs and cannot tell. The test takes its expected runs from this as well.
struct StatusCase {
  const char* what;
  Expected<CapturedRun> running_list;
  Expected<CapturedRun> full_list;               // started always, asked only when not running
  std::optional<Expected<std::uint32_t>> probe;  // run only when on the running list
  DesktopStatus status;
};

TEST(Status, RunsNothingInsideAStoppedDistribution) {
  // Any text other than kProgramNotFound would serve. That one is read as "nothing runs" and "not
  // installed", while other errors are handed on word for word as the detail.
  const std::string timed_out = "Connection timed out (os error 110)";
  // Exit codes are unsigned, so 0xFFFFFFFF is wsl.exe's -1, and the message for a silent failure
  // casts it back to print "exit -1". That message is used only when trimming leaves no text at
  // all. When the running list fails but the full list has the name, the answer is installed and
  // not running, without a detail, since the registration is known.
  const StatusCase cases[] = {
      // The full list says "not registered" here, which must not count once the running
      // list has named the distribution.
      {"running, desktop up", captured(0, "velmora\r\n"), captured(0, ""), 0u, {true, true}},
      {"running, no desktop", captured(0, "velmora\r\n"), captured(0, ""), 1u, {true, false}},
      {"running, probe exit 2", captured(0, "velmora\r\n"), captured(0, ""), 2u, {true, false}},
      {"running, probe exit -1",
       captured(0, "velmora\r\n"),
       Failure{timed_out},
       0xFFFFFFFFu,
       {true, false}},
      {"running, probe timed out",
       captured(0, "velmora\r\n"),
       captured(0, "velmora\r\n"),
       Failure{timed_out},
       {true, false}},
      {"running list with a non-zero exit",
       captured(1, "velmora\r\n"),
       captured(0, "velmora\r\n"),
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
      // The name counts whatever the exit code.
      {"listing with the name and a failing exit",
       captured(0, ""),
       captured(1, "velmora\r\n", "noise\r\n"),
       std::nullopt,
       {true, false}},
      // The running list counts only its own lines, unlike the full one.
      {"name only in the running list's error",
       captured(0, "", "velmora\r\n"),
       captured(0, "velmora\r\n"),
       std::nullopt,
       {true, false}},
      // A listing that failed says why.
      {"no wsl.exe",
       Failure{"program not found"},
       Failure{"program not found"},
       std::nullopt,
       {false, false, "WSL is not installed on this PC."}},
      {"running list failed, full list failed",
       Failure{timed_out},
       Failure{timed_out},
       std::nullopt,
       {false, false, timed_out}},
      {"optional component missing",
       captured(1, utf16le(kNoComponent)),
       captured(1, utf16le(kNoComponent)),
       std::nullopt,
       {false, false, kNoComponentDetail}},
      {"optional component missing, told on standard error",
       captured(1, ""),
       captured(1, "", utf16le(kNoComponent)),
       std::nullopt,
       {false, false, kNoComponentDetail}},
      {"no distribution registered at all",
       captured(0xFFFFFFFFu, ""),
       captured(0xFFFFFFFFu, utf16le(kNoDistributions)),
       std::nullopt,
       {false, false,
        "Windows Subsystem for Linux has no installed distributions.\nUse 'wsl.exe --list "
        "--online' to list available distributions\nand 'wsl.exe --install <Distro>' to "
        "install."}},
      {"failing exit without a word",
       captured(0, ""),
       captured(0xFFFFFFFFu, utf16le("\r\n \r\n")),
       std::nullopt,
       {false, false, "wsl.exe could not list the distributions (exit -1)."}},
  };
  for (const StatusCase& c : cases) {
    FakeProcessRunner runner;
    // The order matters: status() starts the running list first, so the first capture answer
    // belongs to it.
    runner.capture_answers.push_back(c.running_list);
    runner.capture_answers.push_back(c.full_list);
    if (c.probe) runner.wait_answers.push_back(*c.probe);
    EXPECT_EQ(status(runner), c.status) << c.what;

    // The full list is among the runs even in the cases that never read it, because both are
    // started up front.
    std::vector<std::vector<std::string>> expected{kRunningArgs, kListArgs};
    if (c.probe) expected.push_back(kProbeArgs);
    EXPECT_EQ(args_of(runner), expected) << c.what;
    EXPECT_EQ(ran_inside(runner), c.probe.has_value()) << c.what;
    // A probe means that the running list named the distribution, and the full list stays unread.
    // Otherwise both are waited for, even after the running list failed, which is where
    // open_desktop() gives up instead.
    const std::vector<std::size_t> answered =
        c.probe ? std::vector<std::size_t>{0} : std::vector<std::size_t>{0, 1};
    EXPECT_EQ(runner.answered, answered) << c.what;
    if (c.probe) {
      EXPECT_EQ(runner.runs.back().answers_before, 1u) << c.what;
    }
  }
}

struct DetailCase {
  const char* what;
  std::string out;
  std::string err;
  std::string text;
};

class FailureText : public ::testing::TestWithParam<DetailCase> {};

TEST_P(FailureText, TrimsJoinsAndCuts) {
  EXPECT_EQ(listing_failure_text(GetParam().out, GetParam().err), GetParam().text)
      << GetParam().what;
}

// As long as kDetailLimit, so the cases built on it sit right at the edge; the two must change
// together.
const std::string k500 = std::string(500, 'x');
// Two bytes each in UTF-8.
std::string e_acute(std::size_t n) {
  // A cut that counted bytes would show up here: 501 of these are 1002 bytes, and the right result
  // keeps 500 characters, which is 1000 bytes, before the "…".
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += "\xC3\xA9";
  return text;
}

// The "…" comes on top of the limit, so a cut text has 501 characters, and one of exactly 500 is
// returned whole. With line feeds, 250 + 1 + 250 + 1 + 1 makes 503 characters, and the first 500
// are 250 a's, the feed and 249 b's. Blank lines are dropped before counting and do not use up the
// limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureText,
    ::testing::Values(
        DetailCase{"utf16 lines with blank ones between", utf16le("\r\n  one \r\n\r\n\ttwo\r\n"),
                   "", "one\ntwo"},
        DetailCase{"utf8 and a last line without feed", "one\ntwo", "", "one\ntwo"},
        DetailCase{"standard error after the output", "one\r\n", utf16le("two\r\n"), "one\ntwo"},
        DetailCase{"white-space-only error is not appended", "one", " \r\n", "one"},
        DetailCase{"nothing but white space", utf16le(" \r\n\t"), "", ""},
        DetailCase{"trailing U+0000 on a line", "one\0\0\r\n"s, "", "one"},
        DetailCase{"exactly the limit", k500, "", k500},
        DetailCase{"one past the limit", k500 + "y", "", k500 + "\xE2\x80\xA6"},
        DetailCase{"line feeds count as characters",
                   std::string(250, 'a') + "\n" + std::string(250, 'b') + "\nc", "",
                   std::string(250, 'a') + "\n" + std::string(249, 'b') + "\xE2\x80\xA6"},
        DetailCase{"characters, not bytes", e_acute(501), "", e_acute(500) + "\xE2\x80\xA6"}),
    velmora::testkit::NamedByWhat());

// No failure text means that the call must succeed. The last two members are the arguments of each
// run in order and the listings that were waited for, which tell a check that was skipped from one
// whose answer was ignored.
struct OpenCase {
  const char* what;
  Expected<CapturedRun> running_list;
  Expected<CapturedRun> full_list;
  std::optional<Expected<std::uint32_t>> probe;
  std::optional<std::string> failure;
  std::vector<std::vector<std::string>> runs;
  std::vector<std::size_t> answered;
};

TEST(OpenDesktop, ChecksWhatItMustAndLaunchesOnlyWithoutADesktop) {
  const std::string timed_out = "Connection timed out (os error 110)";
  const std::string could_not_check = "Could not check the Velmora desktop: " + timed_out;
  const std::vector<std::vector<std::string>> listings{kRunningArgs, kListArgs};
  // Puts the further runs behind the two listings, which open_desktop() starts in every case. It
  // works on a copy, so listings itself stays usable for the cases that end there.
  const auto then = [&](std::vector<std::vector<std::string>> more) {
    auto all = listings;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // What a failure means depends on where it happens. A missing wsl.exe at both listings says "not
  // set up", but the same error at the probe says "could not check", since by then the
  // distribution was seen running. A listing that ran and exited with 1 also gives "not set up",
  // and its text is dropped, while a run that timed out keeps its error behind the prefix. A
  // failed running list ends the call at once, so only listing 0 is waited for.
  const OpenCase cases[] = {
      {"not registered",
       captured(0, ""),
       captured(0, "Ubuntu\n"),
       std::nullopt,
       "Velmora is not set up on this PC yet.",
       listings,
       {0, 1}},
      {"no wsl.exe at all",
       Failure{kProgramNotFound},
       Failure{kProgramNotFound},
       std::nullopt,
       "Velmora is not set up on this PC yet.",
       listings,
       {0, 1}},
      {"the listing failed",
       captured(1, utf16le(kNoComponent)),
       captured(1, utf16le(kNoComponent)),
       std::nullopt,
       "Velmora is not set up on this PC yet.",
       listings,
       {0, 1}},
      // Stopped: no desktop can run, so no probe that would start it first.
      {"stopped",
       captured(0, ""),
       captured(0, "velmora\n"),
       std::nullopt,
       std::nullopt,
       then({kLaunchArgs}),
       {0, 1}},
      {"running with its desktop",
       captured(0, "velmora\n"),
       captured(0, ""),
       0u,
       std::nullopt,
       then({kProbeArgs}),
       {0}},
      {"running without its desktop",
       captured(0, "velmora\n"),
       captured(0, ""),
       1u,
       std::nullopt,
       then({kProbeArgs, kLaunchArgs}),
       {0}},
      // A check that could not tell must never be read as "no desktop": that would start a
      // second desktop beside the one that runs.
      {"running list timed out",
       Failure{timed_out},
       captured(0, "velmora\n"),
       std::nullopt,
       could_not_check,
       listings,
       {0}},
      {"running list too large",
       Failure{kOutputTooLarge},
       captured(0, "velmora\n"),
       std::nullopt,
       "Could not check the Velmora desktop: " + std::string(kOutputTooLarge),
       listings,
       {0}},
      {"full list timed out",
       captured(0, ""),
       Failure{timed_out},
       std::nullopt,
       could_not_check,
       listings,
       {0, 1}},
      {"probe timed out",
       captured(0, "velmora\n"),
       captured(0, "velmora\n"),
       Failure{timed_out},
       could_not_check,
       then({kProbeArgs}),
       {0}},
      {"wsl.exe gone before the probe",
       captured(0, "velmora\n"),
       captured(0, "velmora\n"),
       Failure{kProgramNotFound},
       "Could not check the Velmora desktop: program not found",
       then({kProbeArgs}),
       {0}},
  };
  for (const OpenCase& c : cases) {
    FakeProcessRunner runner;
    runner.capture_answers.push_back(c.running_list);
    runner.capture_answers.push_back(c.full_list);
    if (c.probe) runner.wait_answers.push_back(*c.probe);
    // Queued for every case, also for those that must not launch; the recorded runs tell whether a
    // launch took place.
    runner.detached_answers.push_back(Done{});
    const auto result = open_desktop(runner);
    if (c.failure) {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error(), *c.failure) << c.what;
    } else {
      ASSERT_TRUE(result) << c.what << ": " << result.error();
      // The same status comes back for a desktop found running and for one just launched. After
      // the launch there is no second probe, so "running" then means that the start was handed
      // over, not that the compositor was seen.
      EXPECT_EQ(*result, (DesktopStatus{true, true})) << c.what;
    }
    EXPECT_EQ(args_of(runner), c.runs) << c.what;
    EXPECT_EQ(runner.answered, c.answered) << c.what;
    // Begins at 2 because the first two runs are the listings, which start before any answer.
    for (std::size_t i = 2; i < runner.runs.size(); ++i) {
      // Nothing inside the distribution before the running list has answered.
      EXPECT_GE(runner.runs[i].answers_before, 1u) << c.what;
    }
    // A launch is the last run where there is one, and back() is valid because every case has at
    // least the two listings. Comparing both sides also catches a launch that was waited for
    // instead of detached.
    const bool launched = c.runs.back() == kLaunchArgs;
    EXPECT_EQ(runner.runs.back().kind == RecordedRun::Kind::detached, launched) << c.what;
  }
}

TEST(OpenDesktop, LaunchFailureCarriesTheDescription) {
  FakeProcessRunner runner;
  // The empty running list takes the path for a stopped distribution: no probe, so no wait answer
  // is queued and the launch is the third run. Its error gets the "could not start" prefix, apart
  // from that of a failed check.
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
  // The stop may find a process (0), find none (1) or not run at all; the result is the same
  // because close_desktop() ignores the outcome.
  for (auto stop : {Expected<std::uint32_t>(0u), Expected<std::uint32_t>(1u),
                    Expected<std::uint32_t>(Failure{"program not found"})}) {
    FakeProcessRunner runner;
    runner.capture_answers.push_back(captured(0, utf16le("velmora\r\n")));
    runner.wait_answers.push_back(stop);
    EXPECT_EQ(close_desktop(runner), (DesktopStatus{true, false}));
    // Closing asks for the running list alone. Whether the distribution is registered makes no
    // difference to it, so the full list is never started.
    EXPECT_EQ(args_of(runner), (std::vector<std::vector<std::string>>{kRunningArgs, kStopArgs}));
    EXPECT_EQ(runner.runs[1].limit, kWslWaitLimit);
  }
  // Four ways not to see the distribution running: nothing runs, another one runs, the list timed
  // out, or there is no wsl.exe. A list that could not tell counts as "not running" here, since a
  // stop sent on a guess could start the distribution.
  for (auto listing :
       {Expected<CapturedRun>(captured(0, "")), Expected<CapturedRun>(captured(0, "Ubuntu\r\n")),
        Expected<CapturedRun>(Failure{"Connection timed out (os error 110)"}),
        Expected<CapturedRun>(Failure{"program not found"})}) {
    FakeProcessRunner runner;
    runner.capture_answers.push_back(listing);
    // Queued although no stop is expected, so that a stop sent by mistake has an answer waiting
    // and shows up as a second run below.
    runner.wait_answers.push_back(0u);
    // Reports installed even when wsl.exe is missing: the value is fixed, and a later status()
    // call gives the real state.
    EXPECT_EQ(close_desktop(runner), (DesktopStatus{true, false}));
    EXPECT_EQ(args_of(runner), (std::vector<std::vector<std::string>>{kRunningArgs}));
  }
}

TEST(DesktopStatusJson, HasNoWhiteSpaceAndFixedOrder) {
  // Without a detail the member is left out altogether, not written as null.
  EXPECT_EQ(to_json({true, false}), R"({"installed":true,"running":false})");
  EXPECT_EQ(to_json({false, false}), R"({"installed":false,"running":false})");
  EXPECT_EQ(to_json({true, true}), R"({"installed":true,"running":true})");
  // The line feed, the quotes and the tab are escaped, while the three bytes of "…" pass through
  // as UTF-8. They stand in a separate literal because a raw string would not read \xE2 as a byte.
  EXPECT_EQ(to_json({false, false, "Line one\n\"two\"\t\xE2\x80\xA6"}),
            R"({"installed":false,"running":false,"detail":"Line one\n\"two\"\t)"
            "\xE2\x80\xA6\"}");
}

}  // namespace
}  // namespace velmora
