// restart_into_velmora on the real Win32 layer, with the powershell.exe stand-in put first
// on PATH (Wine's own powershell.exe comes later on it).

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>

#include "core/boot_choice.h"
#include "core/restart.h"
#include "platform/platform.h"
#include "platform/win32/test_support_win32.h"

namespace velmora {
namespace {

using namespace win32::test_support;

// Each test gets a new folder and environment from the fixture. Member order matters: the
// variables take their paths from temp, so it comes first, and system comes last, when the
// environment is already changed. Destruction runs the other way, so the variables are restored
// before the folder is removed.
class Win32Restart : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system_has(L"powershell.exe")) GTEST_SKIP() << "this PC has a powershell.exe of its own";
  }

  // Follows from LOCALAPPDATA being temp: the switcher's folder is made directly below that
  // variable's value.
  std::string script_path() const { return temp / "Velmora Switch\\boot-switch.ps1"; }

  TempFolder temp;
  ScopedVariable path{L"PATH", path_with_first(test_programs_folder())};
  ScopedVariable base{"LOCALAPPDATA", temp.path()};
  ScopedVariable echo{"VELMORA_STANDIN_POWERSHELL_ECHO", temp / "echo.jsonl"};
  // Misleading: what runs elevated must come from the system's own Windows folder.
  ScopedVariable system_root{"SystemRoot", temp / "planted"};
  SystemPlatform system;
};

TEST_F(Win32Restart, ADryRunDeploysTheScriptAndRunsPowerShell) {
  const auto answer = restart_into_velmora(system.platform(), true);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "linux-entry-found");
  // read_file gives an optional, so a script that was not written compares unequal instead of
  // ending the process.
  EXPECT_EQ(read_file(script_path()), std::string(kBootSwitchScript));

  const auto runs = echo_lines(temp / "echo.jsonl");
  // ASSERT, because runs[0] is indexed next; the same holds for the five arguments and args[4].
  ASSERT_EQ(runs.size(), 1u);
  const auto args = runs[0]["args"].get<std::vector<std::string>>();
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 4),
            (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command"}));
  // The elevation command arrives as one argument, blanks and quotes and all, and names the
  // elevated PowerShell by its place in the Windows folder.
  const std::string elevated =
      windows_folder_of_the_system() + R"(\System32\WindowsPowerShell\v1.0\powershell.exe)";
  // temp / "planted" is what SystemRoot holds here, so finding it would mean the variable was
  // used.
  EXPECT_EQ(args[4].find(temp / "planted"), std::string::npos) << args[4];
  EXPECT_NE(args[4].find("Start-Process -FilePath '" + elevated + "' -ArgumentList @("),
            std::string::npos)
      << args[4];
  // The quotes are doubled because this text sits inside another single-quoted PowerShell string,
  // where '' stands for one quote. The elevated shell sees $f = 'path'.
  EXPECT_NE(args[4].find("$f = ''" + script_path() + "''; "), std::string::npos) << args[4];
  // The first parenthesis after the quotes closes the @( list and the second only ends the raw
  // string, so -DryRun must be the last word of the elevated command.
  EXPECT_NE(args[4].find(R"(& $s -DryRun"'))"), std::string::npos) << args[4];
}

TEST_F(Win32Restart, ExitCodesBecomeAnswers) {
  struct Case {
    const char* exit_code;
    const char* stderr_text;
    bool utf16;
    std::string expected;  // a failure text, or the answer for "0"
  };
  // Codes 2, 3, 4 and 8 have fixed texts, so their error output must not show up. For 1 and
  // 4294967295 the error output is quoted without its outer blanks and line breaks, or the code is
  // named when there is none. 4294967295 is 0xFFFFFFFF, which as a signed 32-bit number is the -1
  // in the text.
  const Case cases[] = {
      {"0", "", false, "rebooting"},
      {"2", "ignored", false, "No Velmora boot entry was found in the firmware list."},
      {"3", "ignored", false,
       "The boot switcher on disk was changed before it could run; nothing was done."},
      // 1 is the script's error path: a failure of the command, never of the run.
      {"1", "  access denied\r\n", false, "The boot switcher could not run: access denied"},
      {"1", "", false, "The boot switcher could not run (exit 1)."},
      {"4294967295", "\r\nNo such interface supported.\r\n", true,
       "The boot switcher could not run: No such interface supported."},
      {"4294967295", "", false, "The boot switcher could not run (exit -1)."},
      {"4", "ignored", false,
       "Windows did not restart: another user is signed in to this PC. Nothing was changed."},
      {"8", "ignored", false,
       "The restart was cancelled at the administrator prompt. Nothing was changed."},
  };
  for (const Case& c : cases) {
    // These three last for one pass of the loop, so no row's settings reach the next.
    ScopedVariable exit_code("VELMORA_STANDIN_POWERSHELL_EXIT", c.exit_code);
    ScopedVariable err("VELMORA_STANDIN_POWERSHELL_STDERR", c.stderr_text);
    ScopedVariable utf16("VELMORA_STANDIN_POWERSHELL_STDERR_UTF16", c.utf16 ? "1" : "0");
    const auto answer = restart_into_velmora(system.platform(), false);
    // Wrapped in a string so that the characters are compared, not the pointers.
    if (std::string(c.exit_code) == "0") {
      ASSERT_TRUE(answer) << answer.error();
      EXPECT_EQ(*answer, c.expected);
    } else {
      ASSERT_FALSE(answer) << c.exit_code;
      EXPECT_EQ(answer.error(), c.expected);
    }
  }
  // One line per row: nine rows, nine runs. An answer given without starting PowerShell, or a
  // second try after a failure, would change the count.
  EXPECT_EQ(echo_lines(temp / "echo.jsonl").size(), std::size(cases));
}

// An account of an earlier run is gone before this one starts, so it is never read as its own.
TEST_F(Win32Restart, AnEarlierAccountIsNeverReadAsThisRunsOwn) {
  // The folder has to be made by hand, since write_file opens a file but creates no folders.
  ASSERT_TRUE(CreateDirectoryW(wide(temp / "Velmora Switch").c_str(), nullptr));
  // It has the same exit code as the run below but also a reason. If it were taken for this run's
  // account, the answer would quote "an earlier run" instead of naming exit 1.
  write_file(temp / "Velmora Switch\\last-run.json", R"({"exit":1,"reason":"an earlier run"})");
  ScopedVariable exit_code("VELMORA_STANDIN_POWERSHELL_EXIT", "1");
  const auto answer = restart_into_velmora(system.platform(), false);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "The boot switcher could not run (exit 1).");
  EXPECT_FALSE(exists(temp / "Velmora Switch\\last-run.json"));
}

// The record the elevated script leaves, against this system's own start.
TEST_F(Win32Restart, APendingChoiceIsOneSetSinceTheSystemStarted) {
  ASSERT_TRUE(CreateDirectoryW(wide(temp / "Velmora Switch").c_str(), nullptr));
  // GetSystemTime gives UTC, which the Z at the end of the stamp calls for; local time could shift
  // the record by hours.
  SYSTEMTIME now{};
  ::GetSystemTime(&now);
  char set[32] = {};
  std::snprintf(set, sizeof set, "%04u-%02u-%02uT%02u:%02u:%02uZ", now.wYear, now.wMonth, now.wDay,
                now.wHour, now.wMinute, now.wSecond);
  const std::string record = temp / "Velmora Switch\\boot-choice.json";
  write_file(record, std::string(R"({"set":")") + set + R"(","entry":"Linux Boot Manager"})");
  const BootChoice fresh = boot_choice(system.platform());
  EXPECT_TRUE(fresh.pending);
  EXPECT_EQ(fresh.entry, "Linux Boot Manager");
  // Same entry, older stamp: only the time can turn the answer, as 2001 lies before this system's
  // start.
  write_file(record, R"({"set":"2001-01-01T00:00:00Z","entry":"Linux Boot Manager"})");
  EXPECT_FALSE(boot_choice(system.platform()).pending);
  EXPECT_FALSE(exists(temp / "echo.jsonl"));  // PowerShell never ran
}

TEST_F(Win32Restart, AStaleScriptIsReplaced) {
  ASSERT_TRUE(CreateDirectoryW(wide(temp / "Velmora Switch").c_str(), nullptr));
  // Longer than the real script on purpose: writing over it without cutting the file off would
  // leave the edited tail behind.
  write_file(script_path(),
             std::string(kBootSwitchScript) + "\r\n# edited by hand, and longer\r\n");
  ASSERT_TRUE(restart_into_velmora(system.platform(), true));
  EXPECT_EQ(read_file(script_path()), std::string(kBootSwitchScript));
}

TEST_F(Win32Restart, AFileInTheWayOfTheFolderIsTheSystemDescription) {
  write_file(temp / "Velmora Switch", "not a folder");
  const auto answer = restart_into_velmora(system.platform(), false);
  ASSERT_FALSE(answer);
  // 183 is ERROR_ALREADY_EXISTS, which creating a folder gives when a file has the name. Only the
  // number is compared, because the words before it depend on the system's language.
  EXPECT_NE(answer.error().find(" (os error 183)"), std::string::npos) << answer.error();
  EXPECT_FALSE(exists(temp / "echo.jsonl"));  // PowerShell never ran
}

TEST_F(Win32Restart, FoldersUnsetNotUnicodeEmptyOrRelative) {
  struct Case {
    const wchar_t* variable;
    // Nothing removes the variable, which differs from setting it to an empty text.
    std::optional<std::wstring> value;
    const char* text;
  };
  const Case cases[] = {
      {L"LOCALAPPDATA", std::nullopt, "LOCALAPPDATA is not set."},
      {L"LOCALAPPDATA", L"C:\\Users\\\xD800", "LOCALAPPDATA is not set."},
      {L"LOCALAPPDATA", L"", "LOCALAPPDATA is not set."},
      {L"LOCALAPPDATA", L"AppData\\Local", "LOCALAPPDATA is not set."},
      {L"LOCALAPPDATA", L"C:AppData", "LOCALAPPDATA is not set."},
      {L"LOCALAPPDATA", L"\\Users\\u", "LOCALAPPDATA is not set."},
  };
  // A relative folder would be made here.
  ScopedCurrentFolder inside(temp.path());
  for (const Case& c : cases) {
    ScopedVariable changed(c.variable, c.value);
    const auto answer = restart_into_velmora(system.platform(), false);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.text);
  }
  EXPECT_FALSE(exists(temp / "echo.jsonl"));
  EXPECT_FALSE(exists(temp / "Velmora Switch"));
  EXPECT_FALSE(exists(temp / "AppData"));
}

// SystemRoot, whatever it holds, neither stops the command nor names what runs elevated.
TEST_F(Win32Restart, SystemRootIsNeverRead) {
  // Built piece by piece: GCC 12 warns wrongly about a literal added to a string here.
  std::string elevated = "'";
  // The opening quote is part of the text searched for, so the path must begin with the system's
  // folder and not merely contain it.
  elevated += windows_folder_of_the_system();
  elevated += "\\System32\\";
  for (const std::optional<std::wstring>& value :
       {std::optional<std::wstring>(), std::optional<std::wstring>(L"windows"),
        std::optional<std::wstring>(L"")}) {
    ScopedVariable changed(L"SystemRoot", value);
    const auto answer = restart_into_velmora(system.platform(), true);
    ASSERT_TRUE(answer) << answer.error();
  }
  const auto runs = echo_lines(temp / "echo.jsonl");
  // One run for each value: unset, relative and empty.
  ASSERT_EQ(runs.size(), 3u);
  for (const auto& run : runs) {
    const std::string command = run["args"].back().get<std::string>();
    EXPECT_NE(command.find("-FilePath " + elevated), std::string::npos) << command;
  }
}

TEST_F(Win32Restart, ALinkPlantedAtTheScriptIsReplacedNeverWrittenThrough) {
  ASSERT_TRUE(CreateDirectoryW(wide(temp / "Velmora Switch").c_str(), nullptr));
  // Stands for a file outside the switcher's folder; writing through the link would put the script
  // in here.
  write_file(temp / "victim.txt", "someone else's file");
  const DWORD planted =
      ::CreateSymbolicLinkW(wide(script_path()).c_str(), wide(temp / "victim.txt").c_str(),
                            SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)
          ? ::GetFileAttributesW(wide(script_path()).c_str())
          : INVALID_FILE_ATTRIBUTES;
  // Wine reports success and leaves nothing that can be opened.
  if (planted == INVALID_FILE_ATTRIBUTES || (planted & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "no working file links here";
  }
  ASSERT_TRUE(restart_into_velmora(system.platform(), true));
  EXPECT_EQ(read_file(script_path()), std::string(kBootSwitchScript));
  // GetFileAttributesW describes a link itself, not its target, so this tells a plain file from a
  // link that merely leads to the right content.
  EXPECT_EQ(::GetFileAttributesW(wide(script_path()).c_str()) & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  EXPECT_EQ(read_file(temp / "victim.txt"), "someone else's file");
}

// Unlike a link at the script, which is replaced, a link at the folder stops the run. Even a dry
// run is refused, since it deploys the script too.
TEST_F(Win32Restart, AFolderThatIsALinkIsRefused) {
  ASSERT_TRUE(CreateDirectoryW(wide(temp / "elsewhere").c_str(), nullptr));
  if (!make_folder_link(temp / "Velmora Switch", temp / "elsewhere")) {
    GTEST_SKIP() << "no working folder links here";
  }
  const auto refused = restart_into_velmora(system.platform(), true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The folder \"" + temp / "Velmora Switch" +
                                 "\" is a link to another place, so the boot switcher was not "
                                 "written there.");
  // Looks in the link's target, where a script written through the link would land.
  EXPECT_FALSE(exists(temp / "elsewhere\\boot-switch.ps1"));
  EXPECT_FALSE(exists(temp / "echo.jsonl"));  // PowerShell never ran
}

TEST_F(Win32Restart, NoPowerShellAnywhereIsProgramNotFound) {
  // Wine's own powershell.exe sits in a PATH folder; a PATH with only system folders leaves
  // none to find.
  ScopedVariable bare_path(L"PATH", L"C:\\windows\\system32;C:\\windows");
  ScopedCurrentFolder inside(test_programs_folder());
  const auto answer = restart_into_velmora(system.platform(), false);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "program not found");
  // The script is written before PowerShell is looked up, so it stays on disk after this failure.
  EXPECT_EQ(read_file(script_path()), std::string(kBootSwitchScript));
}

}  // namespace
}  // namespace velmora
