// velmora.exe, the console program, end to end under the run layer: its texts and JSON, its
// exit statuses, the lookup of wsl.exe as the program sees it, and the lock that keeps two
// restarts apart. Each test runs a copy of it from a temporary folder of its own; its standard
// input is NUL, so it has no console to ask on.

#include <windows.h>

#include <gtest/gtest.h>

#include <tuple>

#include "core/desktop.h"
#include "platform/lock_file.h"
#include "platform/platform.h"
#include "platform/win32/test_support_win32.h"

namespace velmora {
namespace {

using namespace win32::test_support;

struct Ran {
  std::uint32_t status = 0;
  std::string out;
  std::string err;
};

class Win32Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system_has(L"wsl.exe") || system_has(L"powershell.exe")) {
      GTEST_SKIP() << "this PC has a wsl.exe or powershell.exe of its own";
    }
    copy_test_program("velmora.exe", tool.path());
  }

  Ran velmora(const std::vector<std::string>& args) {
    const auto run = runner->run_and_capture(tool / "velmora.exe", args, kWslWaitLimit);
    if (!run) {
      ADD_FAILURE() << run.error();
      return {};
    }
    return {run->exit_code, run->stdout_bytes, run->stderr_bytes};
  }

  std::unique_ptr<ProcessRunner> runner = make_system_process_runner();
  TempFolder tool;
  TempFolder state;
  ScopedVariable base{"LOCALAPPDATA", state.path()};
  ScopedVariable echo{"VELMORA_STANDIN_POWERSHELL_ECHO", state / "powershell.jsonl"};
  ScopedVariable listing{"VELMORA_STANDIN_WSL_LISTING", "Ubuntu,velmora"};
  ScopedVariable running{"VELMORA_STANDIN_WSL_RUNNING", "velmora"};
  // English, whatever the display language of the system that runs the tests.
  ScopedVariable language{"VELMORA_LANGUAGE", "en"};
};

TEST_F(Win32Cli, StatusTellsAPersonOrAScript) {
  {
    ScopedVariable path(L"PATH", path_with_first(test_programs_folder()));
    for (const auto& [code, said, json] :
         {std::tuple{"0", "Velmora is set up; its desktop is open.\n",
                     R"({"installed":true,"running":true})"},
          std::tuple{"1", "Velmora is set up; its desktop is closed.\n",
                     R"({"installed":true,"running":false})"}}) {
      ScopedVariable exit_code("VELMORA_STANDIN_WSL_EXIT", code);
      const Ran person = velmora({"status"});
      EXPECT_EQ(person.status, 0u);
      EXPECT_EQ(person.out, said);  // LF alone: the bytes as written
      const Ran script = velmora({"status", "--json"});
      EXPECT_EQ(script.status, 0u);
      EXPECT_EQ(script.out, std::string(json) + "\n");
    }
  }
  // The current folder holds a wsl.exe, which must not be found.
  ScopedCurrentFolder inside(test_programs_folder());
  const Ran none = velmora({"status"});
  EXPECT_EQ(none.status, 0u);
  EXPECT_EQ(none.out, "Velmora is not set up on this PC.\nWSL is not installed on this PC.\n");
}

TEST_F(Win32Cli, ExitStatusesAndTextsFollowTheCommandLine) {
  ScopedVariable path(L"PATH", path_with_first(test_programs_folder()));
  const Ran wrong = velmora({"bogus"});
  EXPECT_EQ(wrong.status, 2u);
  EXPECT_EQ(wrong.out, "");
  // UTF-8 on a pipe, curly quotes and all.
  EXPECT_TRUE(
      wrong.err.starts_with("velmora: unknown command \xE2\x80\x9C"
                            "bogus\xE2\x80\x9D\n"))
      << wrong.err;
  EXPECT_EQ(velmora({"--version"}).out, "Velmora Switch 0.1.0\n");

  const Ran unasked = velmora({"restart"});
  EXPECT_EQ(unasked.status, 1u);
  EXPECT_EQ(
      unasked.err,
      "Not restarted: there is no terminal to ask on. Add --yes to restart without asking.\n");
  EXPECT_FALSE(exists(state / "powershell.jsonl"));
}

TEST_F(Win32Cli, ASecondRestartWhileOneRunsSaysItIsBusy) {
  ScopedVariable path(L"PATH", path_with_first(test_programs_folder()));
  ASSERT_TRUE(::CreateDirectoryW(wide(state / "Velmora Switch").c_str(), nullptr));
  const auto locks = make_system_lock_files();
  auto held = locks->try_lock(state / "Velmora Switch\\restart.lock");
  ASSERT_TRUE(held && *held);
  const Ran busy = velmora({"restart", "--dry-run"});
  EXPECT_EQ(busy.status, 1u);
  EXPECT_EQ(busy.err,
            "Another velmora is restarting into Velmora or changing the boot choice; try again "
            "once it has finished.\n");
  EXPECT_FALSE(exists(state / "powershell.jsonl"));

  held = std::unique_ptr<HeldLock>();
  const Ran dry = velmora({"restart", "--dry-run"});
  EXPECT_EQ(dry.status, 0u) << dry.err;
  EXPECT_EQ(dry.out,
            "Velmora\xE2\x80\x99s boot entry was found; a restart would start it. Nothing was "
            "changed.\n");
  EXPECT_EQ(echo_lines(state / "powershell.jsonl").size(), 1u);
}

TEST_F(Win32Cli, SpeaksTheChosenLanguageAndKeepsTheJson) {
  ScopedVariable path(L"PATH", path_with_first(test_programs_folder()));
  ScopedVariable german("VELMORA_LANGUAGE", "de");
  ScopedVariable exit_code("VELMORA_STANDIN_WSL_EXIT", "0");
  const Ran person = velmora({"status"});
  EXPECT_EQ(person.status, 0u);
  EXPECT_EQ(person.out,
            "Velmora ist eingerichtet; sein Desktop ist ge\xC3\xB6"
            "ffnet.\n");
  EXPECT_EQ(velmora({"status", "--json"}).out, "{\"installed\":true,\"running\":true}\n");
  const Ran unasked = velmora({"restart", "--json"});
  EXPECT_EQ(unasked.status, 1u);
  EXPECT_EQ(unasked.out,
            "\"Not restarted: there is no terminal to ask on. Add --yes to restart without "
            "asking.\"\n");
  EXPECT_EQ(unasked.err,
            "Nicht neu gestartet: Es gibt kein Terminal f\xC3\xBCr die R\xC3\xBC"
            "ckfrage. F\xC3\xBCgen Sie --yes hinzu, um ohne R\xC3\xBC"
            "ckfrage neu zu starten.\n");
}

}  // namespace
}  // namespace velmora
