#include "core/restart.h"
#include "testkit/case_names.h"

#include <gtest/gtest.h>

#include <optional>

#include "testkit/utf16.h"

#include "base/command_line.h"
#include "testkit/fake_platform.h"

namespace velmora {
namespace {

using namespace std::string_literals;
using testkit::captured;
using testkit::FakePlatform;
using testkit::RecordedRun;

const std::string kLocalAppData = R"(C:\Users\u\AppData\Local)";
const std::string kFolder = R"(C:\Users\u\AppData\Local\Velmora Switch)";
const std::string kScriptPath = R"(C:\Users\u\AppData\Local\Velmora Switch\boot-switch.ps1)";

const std::string kWindows = R"(C:\Windows)";

// What each PowerShell does before its first command: no module loaded by itself, and only the
// system's own module folder in the module path.
const std::string kSystemModulesOnly =
    R"($PSModuleAutoLoadingPreference = 'None'; $env:PSModulePath = [IO.Path]::Combine($PSHOME, 'Modules'); )";

// What the elevated PowerShell runs: the script's bytes, read once and checked, then run.
std::string checked_run(bool dry_run) {
  return kSystemModulesOnly +
         R"($ErrorActionPreference = 'Stop'; $f = 'C:\Users\u\AppData\Local\Velmora Switch\boot-switch.ps1'; $b = [IO.File]::ReadAllBytes($f); $h = [Security.Cryptography.SHA256CryptoServiceProvider]::new().ComputeHash($b); if (([BitConverter]::ToString($h) -replace '-') -ne ')" +
         std::string(kBootSwitchScriptSha256) +
         R"(') { exit 3 }; $t = [Text.Encoding]::UTF8.GetString($b); $s = [Management.Automation.Language.Parser]::ParseInput($t, $f, [ref]$null, [ref]$null).GetScriptBlock(); & $s)" +
         (dry_run ? " -DryRun" : "");
}

// The outer PowerShell's command, with the checked run's apostrophes doubled.
std::string elevation(bool dry_run) {
  std::string doubled;
  for (char c : checked_run(dry_run)) doubled.append(c == '\'' ? 2 : 1, c);
  return kSystemModulesOnly +
         R"($ErrorActionPreference = 'Stop'; Import-Module -Name ([IO.Path]::Combine($PSHOME, 'Modules', 'Microsoft.PowerShell.Management', 'Microsoft.PowerShell.Management.psd1')); $p = Start-Process -FilePath 'C:\Windows\System32\WindowsPowerShell\v1.0\powershell.exe' -ArgumentList @('-NoProfile','-ExecutionPolicy','Bypass','-Command','")" +
         doubled +
         R"("') -Verb RunAs -PassThru -WindowStyle Hidden -ErrorAction Stop; $p.WaitForExit(); if ($null -eq $p.ExitCode) { [Console]::Error.WriteLine('The elevated PowerShell gave no exit code.'); exit 1 }; exit $p.ExitCode)";
}

using testkit::utf16le;

class Restart : public ::testing::Test {
 protected:
  Restart() {
    fake.files.style = PathStyle::windows;
    fake.environment.variables["LOCALAPPDATA"] = kLocalAppData;
    fake.environment.variables["SystemRoot"] = kWindows;
  }

  Expected<std::string> run(bool dry_run, std::uint32_t exit_code = 0, std::string err = {}) {
    fake.processes.capture_answers.push_back(captured(exit_code, "", std::move(err)));
    return restart_into_velmora(fake.platform(), dry_run);
  }

  // The -Command argument of the one run, or "" when there was none.
  std::string outer_command() const {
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
  EXPECT_EQ(outer.limit, std::nullopt);
}

TEST_F(Restart, DryRunAppendsTheSwitch) {
  const auto result = run(true);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "linux-entry-found");
  EXPECT_EQ(outer_command(), elevation(true));
}

// What the Win32 layer will hand to CreateProcessW: the quotes around the elevated command
// reach the outer PowerShell escaped, inside the one quoted -Command argument.
TEST_F(Restart, OuterCommandLineKeepsTheInnerQuotes) {
  ASSERT_TRUE(run(false));
  const RecordedRun& outer = fake.processes.runs.at(0);
  std::string escaped;
  for (char c : elevation(false)) escaped += c == '"' ? std::string(R"(\")") : std::string(1, c);
  EXPECT_EQ(windows_command_line(outer.program, outer.args),
            R"("powershell.exe" -NoProfile -ExecutionPolicy Bypass -Command ")" + escaped + "\"");
}

TEST_F(Restart, PosixPathsUseSlashes) {
  fake.files.style = PathStyle::posix;
  fake.environment.variables["LOCALAPPDATA"] = "/home/u/.local/share";
  fake.environment.variables["SystemRoot"] = "/opt/windows";
  ASSERT_TRUE(run(false));
  EXPECT_EQ(fake.files.created_directories,
            std::vector<std::string>{"/home/u/.local/share/Velmora Switch"});
  EXPECT_EQ(fake.files.files.count("/home/u/.local/share/Velmora Switch/boot-switch.ps1"), 1u);
  for (const std::string part :
       {"-FilePath '/opt/windows/System32/WindowsPowerShell/v1.0/powershell.exe' ",
        "$f = ''/home/u/.local/share/Velmora Switch/boot-switch.ps1''; "}) {
    EXPECT_NE(outer_command().find(part), std::string::npos) << part << "\n" << outer_command();
  }
}

struct QuoteCase {
  const char* what;
  std::string user;    // the user folder's name
  std::string quoted;  // how it must appear in the outer command: doubled in each of two literals
};

void PrintTo(const QuoteCase& c, std::ostream* os) {
  *os << c.what;
}

class RestartQuotes : public Restart, public ::testing::WithParamInterface<QuoteCase> {};

TEST_P(RestartQuotes, EverySingleQuoteIsDoubledAndNothingElseChanges) {
  fake.environment.variables["LOCALAPPDATA"] =
      R"(C:\Users\)" + GetParam().user + R"(\AppData\Local)";
  ASSERT_TRUE(run(false));
  const std::string element = R"($f = ''C:\Users\)" + GetParam().quoted +
                              R"(\AppData\Local\Velmora Switch\boot-switch.ps1''; )";
  EXPECT_NE(outer_command().find(element), std::string::npos) << GetParam().what << "\n"
                                                              << outer_command();
}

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

struct OutcomeCase {
  const char* what;
  bool dry_run;
  std::uint32_t exit_code;
  std::string out;
  std::string err;
  bool ok;
  std::string text;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) {
  *os << c.what;
}

class RestartOutcome : public Restart, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(RestartOutcome, MapsTheExitCode) {
  const OutcomeCase& c = GetParam();
  fake.processes.capture_answers.push_back(captured(c.exit_code, c.out, c.err));
  const auto result = restart_into_velmora(fake.platform(), c.dry_run);
  ASSERT_EQ(result.has_value(), c.ok) << c.what;
  EXPECT_EQ(c.ok ? *result : result.error(), c.text) << c.what;
}

const std::string kCouldNot = "The boot switcher could not run (exit ";
const std::string kNoEntry = "No Velmora boot entry was found in the firmware list.";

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
                    false, kCouldNot + "1). Access denied"},
        OutcomeCase{"same standard error in utf-8", false, 1, "", "  Access denied\r\n\r\n", false,
                    kCouldNot + "1). Access denied"},
        OutcomeCase{"utf-16 beyond ASCII, inner line break kept", false, 1, "",
                    utf16le("\tgr\xFC\xDF\r\nzwei\xA0"), false,
                    kCouldNot + "1). gr\u00FC\u00DF\r\nzwei"},
        OutcomeCase{"empty detail ends with the blank", false, 1, "", "", false,
                    kCouldNot + "1). "},
        OutcomeCase{"white space only detail", false, 1, "", " \u3000\r\n", false,
                    kCouldNot + "1). "},
        OutcomeCase{"standard output never shows", false, 1, "ERROR\r\n", "", false,
                    kCouldNot + "1). "},
        OutcomeCase{"all bits set reads as -1", false, 4294967295u, "", "", false,
                    kCouldNot + "-1). "},
        OutcomeCase{"top bit alone", true, 2147483648u, "", "", false,
                    kCouldNot + "-2147483648). "},
        OutcomeCase{"a changed script refused, standard error unused", false, 3, "", "x", false,
                    "The boot switcher on disk was changed before it could run; nothing was "
                    "done."},
        OutcomeCase{"other code", true, 4, "", "boom", false, kCouldNot + "4). boom"}),
    velmora::testkit::NamedByWhat());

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
  if (c.style == PathStyle::posix) {
    fake.environment.variables["LOCALAPPDATA"] = "/home/u";
    fake.environment.variables["SystemRoot"] = "/opt/windows";
  }
  if (c.value) {
    fake.environment.variables[c.variable] = *c.value;
  } else {
    fake.environment.variables.erase(c.variable);
  }
  const auto result = run(false);
  if (c.accepted) {
    EXPECT_TRUE(result) << c.what << ": " << result.error();
    EXPECT_EQ(fake.processes.runs.size(), 1u) << c.what;
    return;
  }
  ASSERT_FALSE(result) << c.what;
  // On Windows the folder comes from the system; only the POSIX layer reads the variable.
  const bool system_folder = c.variable == "SystemRoot" && c.style == kWin;
  EXPECT_EQ(result.error(),
            system_folder ? "The Windows folder could not be found." : c.variable + " is not set.")
      << c.what;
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
    fake.files.trust[kFolder] = c.trust;
    const auto result = run(false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.text);
  }
  fake.files.trust_failure = "Access is denied. (os error 5)";
  const auto result = run(true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Access is denied. (os error 5)");
  EXPECT_EQ(fake.files.writes, 0);
  EXPECT_TRUE(fake.processes.runs.empty());
}

TEST_F(Restart, WriteFailureIsPassedOnAndStopsTheCall) {
  fake.files.write_failure = "Access is denied. (os error 5)";
  const auto result = run(true);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Access is denied. (os error 5)");
  EXPECT_TRUE(fake.processes.runs.empty());
}

TEST_F(Restart, ScriptIsRewrittenAtEveryCall) {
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
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "program not found");

  fake.processes.capture_answers.push_back(Failure{"The handle is invalid. (os error 6)"});
  const auto broken = restart_into_velmora(fake.platform(), true);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error(), "The handle is invalid. (os error 6)");
  EXPECT_EQ(fake.files.writes, 2);
}

}  // namespace
}  // namespace velmora
