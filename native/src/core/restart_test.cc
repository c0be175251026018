/*
 * Drives the restart and clear calls against a fake platform and checks the text they give, the
 * files they touch and the exact PowerShell command they would start. A shared fixture sets up
 * Windows paths and both environment variables; a test then changes what it needs, queues the
 * answer of the outer PowerShell and makes the call. Expected commands are put together here from
 * literal text, not by the code under test, so a changed character in the production command fails
 * a comparison. What the elevated script leaves behind must be planted while the fake process
 * runs, because the call removes an earlier account before it starts anything. The fake's records
 * add up over several calls within one test, so counts there cover all calls so far.
 */
#include "core/restart.h"
#include "testkit/case_names.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "testkit/utf16.h"

#include "base/command_line.h"
#include "testkit/fake_platform.h"
#include "testkit/restart_texts.h"

namespace velmora {
namespace {

using namespace std::string_literals;
using testkit::captured;
using testkit::FakePlatform;
using testkit::RecordedRun;
using namespace testkit::restart_texts;

// This path and the ones below are spelled out whole, so a change in how the folder, product name
// or file name is joined shows up as a failed comparison.
const std::string kLocalAppData = R"(C:\Users\u\AppData\Local)";
const std::string kFolder = R"(C:\Users\u\AppData\Local\Velmora Switch)";
const std::string kScriptPath = R"(C:\Users\u\AppData\Local\Velmora Switch\boot-switch.ps1)";

// Tests plant the script's account here during a run, and expect this path to be removed before
// the run.
const std::string kLastRun = R"(C:\Users\u\AppData\Local\Velmora Switch\last-run.json)";

const std::string kWindows = R"(C:\Windows)";

// What the elevated PowerShell runs: the script's bytes, read once and checked, then run with
// the switch given ("" for none).
std::string checked_run_with(std::string_view with) {
  // Only the hash comes from the compiled-in constant, so editing the script itself does not call
  // for a change here. Exit 3 stands twice: once for a file that cannot be read and once for bytes
  // whose hash differs.
  return kSystemModulesOnly +
         R"($ErrorActionPreference = 'Stop'; $f = 'C:\Users\u\AppData\Local\Velmora Switch\boot-switch.ps1'; try { $b = [IO.File]::ReadAllBytes($f) } catch { exit 3 }; $h = [Security.Cryptography.SHA256CryptoServiceProvider]::new().ComputeHash($b); if (([BitConverter]::ToString($h) -replace '-') -ne ')" +
         std::string(kBootSwitchScriptSha256) +
         R"(') { exit 3 }; $t = [Text.Encoding]::UTF8.GetString($b); $s = [Management.Automation.Language.Parser]::ParseInput($t, $f, [ref]$null, [ref]$null).GetScriptBlock(); & $s)" +
         std::string(with);
}
std::string checked_run(bool dry_run) {
  // The blank before the switch belongs to the argument, since the checked run ends in a bare "&
  // $s".
  return checked_run_with(dry_run ? " -DryRun" : "");
}

// The outer PowerShell's command, with the checked run's apostrophes doubled.
std::string elevation(const std::string& checked) {
  // Doubles U+0027 alone, which is enough for the fixture's own paths. A path with a curly quote
  // would need that doubled too, so the quoting cases search the command for a part instead of
  // comparing it with this text.
  std::string doubled;
  for (char c : checked) doubled.append(c == '\'' ? 2 : 1, c);
  // Of the elevated arguments only the last has blanks, so only it gets double quotes inside its
  // single-quoted literal. The checked command holds no double quote of its own, so nothing within
  // it needs a backslash here.
  return kSystemModulesOnly +
         R"($ErrorActionPreference = 'Stop'; Import-Module -Name ([IO.Path]::Combine($PSHOME, 'Modules', 'Microsoft.PowerShell.Management', 'Microsoft.PowerShell.Management.psd1')); try { $p = Start-Process -FilePath 'C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe' -ArgumentList @('-NoProfile','-ExecutionPolicy','Bypass','-Command','")" +
         doubled +
         R"("') -Verb RunAs -PassThru -WindowStyle Hidden -ErrorAction Stop } catch { $e = $_.Exception; while ($e) { if ($e -is [ComponentModel.Win32Exception] -and $e.NativeErrorCode -eq 1223) { exit 8 }; $e = $e.InnerException }; throw }; $p.WaitForExit(); if ($null -eq $p.ExitCode) { [Console]::Error.WriteLine('The elevated PowerShell gave no exit code.'); exit 1 }; exit $p.ExitCode)";
}
// Beware of overload resolution: a bare string literal converts to bool before it converts to
// std::string, so it would land here. Give the other overload a real std::string, as
// checked_run_with does.
std::string elevation(bool dry_run) {
  return elevation(checked_run(dry_run));
}

using testkit::utf16le;

// GoogleTest builds a new object for each test, so the fake's files, records and queued answers
// never carry over from one test to the next.
class Restart : public ::testing::Test {
 protected:
  // Both variables have to be absolute under the chosen path style. With either missing, the call
  // would end before it creates the folder, and the tests below would see that failure instead of
  // their own.
  Restart() {
    fake.files.style = PathStyle::windows;
    fake.environment.variables["LOCALAPPDATA"] = kLocalAppData;
    fake.environment.variables["SystemRoot"] = kWindows;
  }

  // Queues the answer first, because the fake runner reports "program not found" when it has none.
  // Standard output is left empty; a test that needs some queues its own answer. Each call adds
  // one answer, even if the restart is refused before a process starts.
  Expected<std::string> run(bool dry_run, std::uint32_t exit_code = 0, std::string err = {}) {
    fake.processes.capture_answers.push_back(captured(exit_code, "", std::move(err)));
    return restart_into_velmora(fake.platform(), dry_run);
  }

  // The -Command argument of the one run, or "" when there was none.
  std::string outer_command() const {
    // The command is the fifth argument, after -NoProfile, -ExecutionPolicy, Bypass and -Command.
    // Giving "" for any other shape makes the comparison fail in the test rather than reading past
    // the end. It also means that a test with two runs must look at the records itself.
    if (fake.processes.runs.size() != 1 || fake.processes.runs[0].args.size() != 5) return {};
    return fake.processes.runs[0].args[4];
  }

  FakePlatform fake;
};

TEST_F(Restart, DeploysTheScriptAndRunsTheElevationCommand) {
  const auto result = run(false);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "rebooting");

  EXPECT_EQ(fake.files.created_directories, std::vector<std::string>{kFolder});
  // One look only: a successful run returns before read_left_by_script, which would look at the
  // folder a second time.
  EXPECT_EQ(fake.files.looked_at, std::vector<std::string>{kFolder});
  // A new file renamed over the name, never a write into whatever is there.
  EXPECT_EQ(fake.files.replaced, std::vector<std::string>{kScriptPath});
  EXPECT_EQ(fake.files.writes, 1);
  ASSERT_EQ(fake.files.files.count(kScriptPath), 1u);
  EXPECT_EQ(fake.files.files[kScriptPath], kBootSwitchScript);

  ASSERT_EQ(fake.processes.runs.size(), 1u);
  const RecordedRun& outer = fake.processes.runs[0];
  EXPECT_EQ(outer.kind, RecordedRun::Kind::capture);
  EXPECT_EQ(outer.program, "powershell.exe");
  EXPECT_EQ(outer.args, (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass",
                                                  "-Command", elevation(false)}));
  // No limit at all, so the wait cannot end while the administrator prompt is still open.
  EXPECT_EQ(outer.limit, std::nullopt);
}

TEST_F(Restart, DryRunAppendsTheSwitch) {
  const auto result = run(true);
  ASSERT_TRUE(result) << result.error();
  // The text follows from the kind of run and exit code 0; it is not taken from the script's
  // output.
  EXPECT_EQ(*result, "linux-entry-found");
  EXPECT_EQ(outer_command(), elevation(true));
}

// What the Win32 layer will hand to CreateProcessW: the quotes around the elevated command
// reach the outer PowerShell escaped, inside the one quoted -Command argument.
TEST_F(Restart, OuterCommandLineKeepsTheInnerQuotes) {
  ASSERT_TRUE(run(false));
  const RecordedRun& outer = fake.processes.runs.at(0);
  std::string escaped;
  // Putting one backslash before each double quote is enough here, since none of them follows a
  // backslash. Windows argument rules would otherwise want those backslashes doubled as well: the
  // first inner quote comes after an apostrophe, the second after "& $s".
  for (char c : elevation(false)) escaped += c == '"' ? std::string(R"(\")") : std::string(1, c);
  EXPECT_EQ(windows_command_line(outer.program, outer.args),
            R"("powershell.exe" -NoProfile -ExecutionPolicy Bypass -Command ")" + escaped + "\"");
}

TEST_F(Restart, PosixPathsUseSlashes) {
  // The style and both variables change together: a path such as C:\Windows is not absolute in the
  // POSIX style, and the call would stop there.
  fake.files.style = PathStyle::posix;
  fake.environment.variables["LOCALAPPDATA"] = "/home/u/.local/share";
  fake.environment.variables["SystemRoot"] = "/opt/windows";
  ASSERT_TRUE(run(false));
  EXPECT_EQ(fake.files.created_directories,
            std::vector<std::string>{"/home/u/.local/share/Velmora Switch"});
  EXPECT_EQ(fake.files.files.count("/home/u/.local/share/Velmora Switch/boot-switch.ps1"), 1u);
  // The program stands in one literal of the outer command and so has single apostrophes around
  // it. The script's path stands in a literal inside another literal, so its enclosing apostrophes
  // appear doubled.
  for (const std::string part :
       {"-FilePath '/opt/windows/System32/WindowsPowerShell/v1.0/powershell.exe' ",
        "$f = ''/home/u/.local/share/Velmora Switch/boot-switch.ps1''; "}) {
    EXPECT_NE(outer_command().find(part), std::string::npos) << part << "\n" << outer_command();
  }
}

// A name passes through powershell_literal twice, first for $f in the checked command and then as
// part of an element of -ArgumentList. So it's becomes it''s and then it''''s: one quote in the
// name gives four in the outer command.
struct QuoteCase {
  const char* what;
  std::string user;    // the user folder's name
  std::string quoted;  // how it must appear in the outer command: doubled in each of two literals
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const QuoteCase& c, std::ostream* os) {
  *os << c.what;
}

// Restart is already a ::testing::Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class RestartQuotes : public Restart, public ::testing::WithParamInterface<QuoteCase> {};

TEST_P(RestartQuotes, EverySingleQuoteIsDoubledAndNothingElseChanges) {
  fake.environment.variables["LOCALAPPDATA"] =
      R"(C:\Users\)" + GetParam().user + R"(\AppData\Local)";
  ASSERT_TRUE(run(false));
  // The apostrophes around the path are doubled once only, as they are written by the inner
  // literal and escaped by the outer one, while those within the name went through both.
  const std::string element = R"($f = ''C:\Users\)" + GetParam().quoted +
                              R"(\AppData\Local\Velmora Switch\boot-switch.ps1''; )";
  EXPECT_NE(outer_command().find(element), std::string::npos) << GetParam().what << "\n"
                                                              << outer_command();
}

// The row a''’b has two apostrophes and one curly quote, so it must come out with eight and four.
// The neighbours share the first two bytes, E2 80, with the curly single quotes and differ in the
// third: U+2017 ends in 97 and U+201C in 9C, just outside the range 98 to 9B that
// single_quote_length accepts. They catch a range that is one too wide at either end.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestartQuotes,
    ::testing::Values(
        QuoteCase{"apostrophe", "it's", "it''''s"},
        QuoteCase{"right single quote", "O\u2019Brien", "O\u2019\u2019\u2019\u2019Brien"},
        QuoteCase{"left single quote", "\u2018x", "\u2018\u2018\u2018\u2018x"},
        QuoteCase{"low single quote", "x\u201A", "x\u201A\u201A\u201A\u201A"},
        QuoteCase{"reversed single quote", "\u201B", "\u201B\u201B\u201B\u201B"},
        QuoteCase{"several in a row", "a''\u2019b", "a''''''''\u2019\u2019\u2019\u2019b"},
        QuoteCase{"neighbours of the same block stay single", "\u2014\u201C\u201D\u2017\u201C",
                  "\u2014\u201C\u201D\u2017\u201C"},
        QuoteCase{"blanks, backslash-free text and dollars stay", "Jo $env:x (1)",
                  "Jo $env:x (1)"}),
    velmora::testkit::NamedByWhat());

// One ending of the outer PowerShell and the text it must lead to. Codes with a fixed text ignore
// standard error; the others fall back in order to the script's reason, then to standard error,
// then to the bare exit code.
struct OutcomeCase {
  const char* what;
  bool dry_run;
  std::uint32_t exit_code;
  std::string out;
  std::string err;
  bool ok;
  // Compared with the value when ok is true and with the error otherwise.
  std::string text;
  std::optional<std::string> left = std::nullopt;  // the last-run.json the run leaves
};

void PrintTo(const OutcomeCase& c, std::ostream* os) {
  *os << c.what;
}

class RestartOutcome : public Restart, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(RestartOutcome, MapsTheExitCode) {
  const OutcomeCase& c = GetParam();
  // Queued by hand, since the fixture's run() has no way to set standard output, which must not
  // show in any text.
  fake.processes.capture_answers.push_back(captured(c.exit_code, c.out, c.err));
  // Planted during the run: a file put there beforehand would be removed before the process starts
  // and never be read.
  if (c.left)
    fake.processes.during_run = [&](const RecordedRun&) { fake.files.files[kLastRun] = *c.left; };
  const auto result = restart_into_velmora(fake.platform(), c.dry_run);
  // Has to stop the test on a mismatch, as the next line reads the value or the error according to
  // c.ok.
  ASSERT_EQ(result.has_value(), c.ok) << c.what;
  EXPECT_EQ(c.ok ? *result : result.error(), c.text) << c.what;
}

// The bare exit code is shown as a signed 32-bit number, so 4294967295 reads as -1 and 2147483648
// as -2147483648. An account counts only if its "exit" equals the process's code: 2 beside a real
// 1 is dropped. The one past its bound is well-formed JSON of 20 + 4096 + 2 = 4118 bytes, over the
// limit of 4096. A restartError of 4294967295 still fits 32 bits, 4294967296 does not, and -5 is
// parsed as a signed number; the last two leave only "exit 6".
INSTANTIATE_TEST_SUITE_P(
    Cases, RestartOutcome,
    ::testing::Values(
        OutcomeCase{"real run", false, 0, "", "", true, "rebooting"},
        OutcomeCase{"dry run", true, 0, "{7e1c}\r\n", "", true, "linux-entry-found"},
        OutcomeCase{"success ignores standard error", false, 0, "", "warning\n", true, "rebooting"},
        OutcomeCase{"no entry", false, 2, "", "", false, kNoEntry},
        OutcomeCase{"no entry on a dry run, standard error unused", true, 2, "", "x", false,
                    kNoEntry},
        OutcomeCase{"utf-16 standard error", false, 1, "", utf16le("  Access denied\r\n\r\n"),
                    false, kCouldNotFor + "Access denied"},
        OutcomeCase{"same standard error in utf-8", false, 1, "", "  Access denied\r\n\r\n", false,
                    kCouldNotFor + "Access denied"},
        OutcomeCase{"utf-16 beyond ASCII, inner line break kept", false, 1, "",
                    utf16le("\tgr\xFC\xDF\r\nzwei\xA0"), false,
                    kCouldNotFor + "gr\u00FC\u00DF\r\nzwei"},
        OutcomeCase{"no reason known", false, 1, "", "", false, kCouldNot + "1)."},
        OutcomeCase{"white space only detail", false, 1, "", " \u3000\r\n", false,
                    kCouldNot + "1)."},
        OutcomeCase{"standard output never shows", false, 1, "ERROR\r\n", "", false,
                    kCouldNot + "1)."},
        OutcomeCase{"all bits set reads as -1", false, 4294967295u, "", "", false,
                    kCouldNot + "-1)."},
        OutcomeCase{"top bit alone", true, 2147483648u, "", "", false, kCouldNot + "-2147483648)."},
        OutcomeCase{"a changed script refused, standard error unused", false, 3, "", "x", false,
                    kChanged},
        OutcomeCase{"a code of no meaning", true, 10, "", "boom", false, kCouldNotFor + "boom"},
        // What the elevated script left beside its log, which nothing else can carry back.
        OutcomeCase{"the script's reason", false, 1, "", "", false,
                    kCouldNotFor + "bcdedit /set exit=5",
                    R"({"exit":1,"reason":"bcdedit /set exit=5"})"},
        OutcomeCase{"the script's reason before standard error", false, 1, "", "noise", false,
                    kCouldNotFor + "cannot open \\x07",
                    R"({"exit":1,"reason":" cannot open \\x07 "})"},
        OutcomeCase{"an empty reason leaves standard error", false, 1, "", "noise", false,
                    kCouldNotFor + "noise", R"({"exit":1,"reason":" "})"},
        OutcomeCase{"a reason that is no text", false, 1, "", "", false, kCouldNot + "1).",
                    R"({"exit":1,"reason":["x"]})"},
        OutcomeCase{"an account of another ending", false, 1, "", "", false, kCouldNot + "1).",
                    R"({"exit":2,"reason":"old"})"},
        OutcomeCase{"an account without its ending", false, 1, "", "", false, kCouldNot + "1).",
                    R"({"reason":"old"})"},
        OutcomeCase{"a damaged account", false, 1, "", "", false, kCouldNot + "1).",
                    R"({"exit":1,"reason":"cut)"},
        OutcomeCase{"an account that is no object", false, 1, "", "", false, kCouldNot + "1).",
                    R"(["exit",1,"reason","x"])"},
        OutcomeCase{"an account in ill-formed UTF-8", false, 1, "", "", false, kCouldNot + "1).",
                    "{\"exit\":1,\"reason\":\"\xC3(\"}"},
        OutcomeCase{"an account with a comment", false, 1, "", "", false, kCouldNot + "1).",
                    "{\"exit\":1,\"reason\":\"x\"} // y"},
        OutcomeCase{"an account past its bound", false, 1, "", "", false, kCouldNot + "1).",
                    R"({"exit":1,"reason":")" + std::string(4096, 'x') + "\"}"},
        OutcomeCase{"the restart refused while another user is signed in", false, 4, "", "x", false,
                    kSignedIn},
        OutcomeCase{"the restart refused while another is under way", false, 5, "", "", false,
                    kUnderWay},
        OutcomeCase{"the restart refused with another code", false, 6, "", "", false,
                    "Windows did not restart (error 21). Nothing was changed.",
                    R"({"exit":6,"restartError":21})"},
        OutcomeCase{"the highest code", false, 6, "", "", false,
                    "Windows did not restart (error 4294967295). Nothing was changed.",
                    R"({"exit":6,"restartError":4294967295})"},
        OutcomeCase{"another code unknown", false, 6, "", "", false, kCouldNot + "6)."},
        OutcomeCase{"another code out of range", false, 6, "", "", false, kCouldNot + "6).",
                    R"({"exit":6,"restartError":4294967296})"},
        OutcomeCase{"another code that is no number", false, 6, "", "", false, kCouldNot + "6).",
                    R"({"exit":6,"restartError":"21"})"},
        OutcomeCase{"another code below zero", false, 6, "", "", false, kCouldNot + "6).",
                    R"({"exit":6,"restartError":-5})"},
        OutcomeCase{"the choice not taken back", false, 7, "", "", false, kNotUndone,
                    R"({"exit":7,"restartError":1191})"},
        OutcomeCase{"the prompt declined", false, 8, "", "The operation was canceled by the user.",
                    false, kDeclined},
        OutcomeCase{"a log that is not safe to write", true, 9, "", "boot-switch: refused", false,
                    kUnsafeLog}),
    velmora::testkit::NamedByWhat());

// One value of one variable; the other variable keeps a value that is accepted, so the outcome
// depends on this one alone.
struct FolderCase {
  const char* what;
  PathStyle style;
  std::string variable;
  std::optional<std::string> value;  // nothing: unset
  bool accepted;
};

void PrintTo(const FolderCase& c, std::ostream* os) {
  *os << c.what;
}

constexpr PathStyle kWin = PathStyle::windows;
constexpr PathStyle kPosix = PathStyle::posix;

class RestartFolders : public Restart, public ::testing::WithParamInterface<FolderCase> {};

// A folder that is not absolute would put the script, and what runs elevated, under the
// current folder: it counts as not set, and nothing is touched.
TEST_P(RestartFolders, OnlyAbsoluteFoldersCount) {
  const FolderCase& c = GetParam();
  fake.files.style = c.style;
  // Replaces both Windows defaults before the case's own value is set. Otherwise a POSIX case
  // would be refused over the variable it does not test.
  if (c.style == PathStyle::posix) {
    fake.environment.variables["LOCALAPPDATA"] = "/home/u";
    fake.environment.variables["SystemRoot"] = "/opt/windows";
  }
  // Unset and empty are different inputs: the first erases the variable, the second stores "", and
  // both must be refused.
  if (c.value) {
    fake.environment.variables[c.variable] = *c.value;
  } else {
    fake.environment.variables.erase(c.variable);
  }
  const auto result = run(false);
  if (c.accepted) {
    EXPECT_TRUE(result) << c.what << ": " << result.error();
    EXPECT_EQ(fake.processes.runs.size(), 1u) << c.what;
    // The rest of the test is about refusals, where there is an error to read.
    return;
  }
  ASSERT_FALSE(result) << c.what;
  // On Windows the folder comes from the system; only the POSIX layer reads the variable.
  const bool system_folder = c.variable == "SystemRoot" && c.style == kWin;
  EXPECT_EQ(result.error(),
            system_folder ? "The Windows folder could not be found." : c.variable + " is not set.")
      << c.what;
  // Both folders are checked before anything is created, so a refusal over the Windows folder
  // leaves no boot switcher folder behind either.
  EXPECT_TRUE(fake.files.created_directories.empty()) << c.what;
  EXPECT_EQ(fake.files.writes, 0) << c.what;
  EXPECT_TRUE(fake.processes.runs.empty()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestartFolders,
    ::testing::Values(
        FolderCase{"unset", kWin, "LOCALAPPDATA", std::nullopt, false},
        FolderCase{"empty", kWin, "LOCALAPPDATA", "", false},
        FolderCase{"a bare name", kWin, "LOCALAPPDATA", "Local", false},
        FolderCase{"relative with a backslash", kWin, "LOCALAPPDATA", R"(AppData\Local)", false},
        FolderCase{"dot relative", kWin, "LOCALAPPDATA", R"(.\Local)", false},
        FolderCase{"a bare drive", kWin, "LOCALAPPDATA", "C:", false},
        FolderCase{"relative to a drive's current folder", kWin, "LOCALAPPDATA", R"(C:Users\u)",
                   false},
        FolderCase{"rooted on the current drive", kWin, "LOCALAPPDATA", R"(\Users\u)", false},
        FolderCase{"a POSIX path on Windows", kWin, "LOCALAPPDATA", "/home/u", false},
        FolderCase{"a digit for a drive", kWin, "LOCALAPPDATA", R"(1:\Users\u)", false},
        FolderCase{"drive path", kWin, "LOCALAPPDATA", R"(d:\Users\u)", true},
        FolderCase{"drive path with a slash", kWin, "LOCALAPPDATA", "C:/Users/u", true},
        FolderCase{"UNC path", kWin, "LOCALAPPDATA", R"(\\server\share\u)", true},
        FolderCase{"UNC path with slashes", kWin, "LOCALAPPDATA", "//server/share/u", true},
        FolderCase{"long path form", kWin, "LOCALAPPDATA", R"(\\?\C:\Users\u)", true},
        FolderCase{"POSIX empty", kPosix, "LOCALAPPDATA", "", false},
        FolderCase{"POSIX relative", kPosix, "LOCALAPPDATA", "home/u", false},
        FolderCase{"POSIX dot relative", kPosix, "LOCALAPPDATA", "./u", false},
        FolderCase{"POSIX home shorthand", kPosix, "LOCALAPPDATA", "~/u", false},
        FolderCase{"a Windows path on POSIX", kPosix, "LOCALAPPDATA", R"(C:\Users\u)", false},
        FolderCase{"POSIX absolute", kPosix, "LOCALAPPDATA", "/home/u", true},
        FolderCase{"Windows folder unset", kWin, "SystemRoot", std::nullopt, false},
        FolderCase{"Windows folder empty", kWin, "SystemRoot", "", false},
        FolderCase{"Windows folder relative", kWin, "SystemRoot", "Windows", false},
        FolderCase{"Windows folder on a drive", kWin, "SystemRoot", R"(D:\WINDOWS)", true},
        FolderCase{"POSIX Windows folder relative", kPosix, "SystemRoot", "windows", false}),
    velmora::testkit::NamedByWhat());

// The system's own text reaches the user unchanged, and the call ends before the folder's trust is
// looked at or the script written.
TEST_F(Restart, FolderFailureIsPassedOnAndStopsTheCall) {
  fake.files.directory_failure =
      "Cannot create a file when that file already exists. (os error 183)";
  const auto result = run(false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), fake.files.directory_failure);
  EXPECT_EQ(fake.files.writes, 0);
  EXPECT_TRUE(fake.processes.runs.empty());
}

TEST_F(Restart, AFolderThatIsALinkOrAnothersIsRefused) {
  struct Case {
    FolderTrust trust;
    std::string text;
  };
  const Case cases[] = {
      {FolderTrust::link, "The folder \"" + kFolder +
                              "\" is a link to another place, so the boot switcher was not "
                              "written there."},
      {FolderTrust::not_owned, "The folder \"" + kFolder +
                                   "\" belongs to another user, so the boot switcher was not "
                                   "written there."},
      {FolderTrust::shared, "The folder \"" + kFolder +
                                "\" can be changed by other users, so the boot switcher was not "
                                "written there."},
  };
  for (const Case& c : cases) {
    // These calls are refused before a process starts, so the answers that run() queues for them
    // are not used.
    fake.files.trust[kFolder] = c.trust;
    const auto result = run(false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.text);
  }
  // The folder is still marked as shared from the last round, yet the expected text is the
  // failure's own: a look that fails is reported as such, not as a verdict on the folder.
  fake.files.trust_failure = "Access is denied. (os error 5)";
  const auto result = run(true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Access is denied. (os error 5)");
  // The counts cover all four calls of this test, the three refusals as well as the failed look.
  EXPECT_EQ(fake.files.writes, 0);
  EXPECT_TRUE(fake.processes.runs.empty());
}

TEST_F(Restart, WriteFailureIsPassedOnAndStopsTheCall) {
  // When the script cannot be replaced nothing may run, not even a copy that already lies there.
  fake.files.write_failure = "Access is denied. (os error 5)";
  const auto result = run(true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Access is denied. (os error 5)");
  EXPECT_TRUE(fake.processes.runs.empty());
}

TEST_F(Restart, ScriptIsRewrittenAtEveryCall) {
  // The copy already has the right bytes and is still written again: the call does not compare
  // first.
  fake.files.files[kScriptPath] = std::string(kBootSwitchScript);
  ASSERT_TRUE(run(false));
  EXPECT_EQ(fake.files.writes, 1);

  fake.files.files[kScriptPath] = "exit 0 # edited by hand\n";
  ASSERT_TRUE(run(true));
  EXPECT_EQ(fake.files.writes, 2);
  EXPECT_EQ(fake.files.files[kScriptPath], kBootSwitchScript);
}

TEST_F(Restart, StartFailureIsPassedOnUnchanged) {
  // No scripted answer: the fake runner answers "program not found".
  const auto missing = restart_into_velmora(fake.platform(), false);
  // Failing to start is an error of the runner, apart from any exit code, so its text comes
  // without "The boot switcher could not run" before it.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "program not found");

  fake.processes.capture_answers.push_back(Failure{"The handle is invalid. (os error 6)"});
  const auto broken = restart_into_velmora(fake.platform(), true);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "The handle is invalid. (os error 6)");
  // Both calls had deployed the script by the time the start failed.
  EXPECT_EQ(fake.files.writes, 2);
}

// An account an earlier run left must never be read as this run's.
TEST_F(Restart, AnEarlierAccountIsRemovedBeforeTheRun) {
  // Its exit matches the code of the run below, so the check of the exit code would let it
  // through; only the removal keeps this reason out of the error.
  fake.files.files[kLastRun] = R"({"exit":1,"reason":"from an earlier run"})";
  std::vector<std::string> removed_by_then;
  // Copies the list while the process runs, which shows that the removal came before the start and
  // not merely before the end.
  fake.processes.during_run = [&](const RecordedRun&) { removed_by_then = fake.files.removed; };
  const auto result = run(false, 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kCouldNot + "1).");
  EXPECT_EQ(removed_by_then, std::vector<std::string>{kLastRun});
}

// Where it could not be removed, whatever lies there may be old: none is read.
TEST_F(Restart, AnAccountThatCouldNotBeRemovedIsNeverRead) {
  fake.files.remove_failure = "Access is denied. (os error 5)";
  fake.processes.during_run = [&](const RecordedRun&) {
    // Again the exit matches the run's code. A failed removal does not stop the restart, it only
    // gives up the reason, so the user sees the bare exit code.
    fake.files.files[kLastRun] = R"({"exit":1,"reason":"maybe old"})";
  };
  const auto result = run(false, 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kCouldNot + "1).");
  EXPECT_TRUE(fake.files.reads.empty());
}

// Read back only from the user's own folder, and only a plain file: the elevated script's
// account counts only where no one could have swapped it.
TEST_F(Restart, AnAccountIsReadOnlyWhereNoOneCouldSwapIt) {
  // Valid JSON with the matching exit, so that each case can be refused only for where the file
  // lies or what kind of file it is.
  const std::string reason = R"({"exit":1,"reason":"planted"})";
  struct Case {
    const char* what;
    // Called from within the run: the folder must still pass the first look, or the script would
    // not be deployed and the process would never start.
    std::function<void()> plant;
  };
  // The first three are stopped by the second look at the folder, in read_left_by_script; the last
  // two pass it and are refused by the plain-file read.
  const Case cases[] = {
      {"the folder made a link meanwhile", [&] { fake.files.trust[kFolder] = FolderTrust::link; }},
      {"the folder given to another user",
       [&] { fake.files.trust[kFolder] = FolderTrust::not_owned; }},
      {"the folder cannot be looked at", [&] { fake.files.trust_failure = "gone (os error 2)"; }},
      {"a link at the account's name",
       [&] {
         fake.files.read_refusals[kLastRun] = "Too many levels of symbolic links (os error 40)";
       }},
      {"a second name of another file",
       [&] { fake.files.read_refusals[kLastRun] = kLastRun + " has other names"; }},
  };
  for (const Case& c : cases) {
    // Without this reset the folder state planted by one case would make the next call fail at
    // deployment, with another text.
    fake.files.trust.clear();
    fake.files.trust_failure.clear();
    fake.files.read_refusals.clear();
    // Set anew in each round, as it holds a reference to that round's c.
    fake.processes.during_run = [&](const RecordedRun&) {
      fake.files.files[kLastRun] = reason;
      c.plant();
    };
    const auto result = run(false, 1);
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), kCouldNot + "1).") << c.what;
  }
}

TEST_F(Restart, ASuccessReadsNoAccount) {
  fake.processes.during_run = [&](const RecordedRun&) {
    fake.files.files[kLastRun] = R"({"exit":1,"reason":"x"})";
  };
  ASSERT_TRUE(run(false));
  // Exit code 0 returns before the account is opened, so a leftover that speaks of a failure
  // cannot turn a success into an error.
  EXPECT_TRUE(fake.files.reads.empty());
}

TEST_F(Restart, ClearingRunsTheScriptWithItsSwitch) {
  // run() always calls the restart, so the answer is queued directly here.
  fake.processes.capture_answers.push_back(captured(0, ""));
  const auto result = clear_boot_choice(fake.platform());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "cleared");
  // The same deployment and checks as the restart, the same program elevated by its path.
  EXPECT_EQ(fake.files.replaced, std::vector<std::string>{kScriptPath});
  EXPECT_EQ(fake.files.files[kScriptPath], kBootSwitchScript);
  EXPECT_EQ(fake.files.looked_at, std::vector<std::string>{kFolder});
  EXPECT_EQ(fake.files.removed, std::vector<std::string>{kLastRun});
  ASSERT_EQ(fake.processes.runs.size(), 1u);
  EXPECT_EQ(fake.processes.runs[0].program, "powershell.exe");
  EXPECT_EQ(outer_command(), elevation(checked_run_with(" -Clear")));
  EXPECT_EQ(fake.processes.runs[0].limit, std::nullopt);
}

TEST_F(Restart, ClearingFailsAsTheRestartDoes) {
  struct Case {
    std::uint32_t exit_code;
    std::optional<std::string> left;
    std::string text;
  };
  const Case cases[] = {
      {8, std::nullopt, kDeclined},
      {3, std::nullopt, kChanged},
      {1, R"({"exit":1,"reason":"bcdedit /deletevalue exit=1"})",
       kCouldNotFor + "bcdedit /deletevalue exit=1"},
      {1, std::nullopt, kCouldNot + "1)."},
  };
  // The order of the cases matters: the third leaves an account with exit 1, and the fourth also
  // ends with 1 but expects no reason. It passes only because each call removes the earlier
  // account first.
  for (const Case& c : cases) {
    fake.processes.capture_answers.push_back(captured(c.exit_code, ""));
    fake.processes.during_run = [&](const RecordedRun&) {
      if (c.left) fake.files.files[kLastRun] = *c.left;
    };
    const auto result = clear_boot_choice(fake.platform());
    ASSERT_FALSE(result) << c.exit_code;
    EXPECT_EQ(result.error(), c.text);
  }
  fake.environment.variables.erase("LOCALAPPDATA");
  const auto unset = clear_boot_choice(fake.platform());
  ASSERT_FALSE(unset);
  EXPECT_EQ(unset.error(), "LOCALAPPDATA is not set.");
  // One run for each case above and none for the call with the variable unset.
  EXPECT_EQ(fake.processes.runs.size(), std::size(cases));
}

}  // namespace
}  // namespace velmora
