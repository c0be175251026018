// velmora-invoke.exe end to end: its answers, and the lookup of wsl.exe as the program sees
// it (its own folder, the system folders, PATH, and never the current folder). Each test
// runs a copy of the tool from a temporary folder of its own.

#include <windows.h>

#include <gtest/gtest.h>

#include <set>

#include "core/desktop.h"
#include "platform/platform.h"
#include "platform/win32/test_support_win32.h"

namespace velmora {
namespace {

using namespace win32::test_support;

struct Answer {
  std::uint32_t status;
  std::string out;
  std::string err;
};

class Win32Invoke : public ::testing::Test {
 protected:
  void SetUp() override {
    if (system_has(L"wsl.exe")) GTEST_SKIP() << "this PC has a wsl.exe of its own";
    copy_test_program("velmora-invoke.exe", tool.path());
  }

  Answer invoke(const std::vector<std::string>& args) {
    const auto run = runner->run_and_capture(tool / "velmora-invoke.exe", args, kWslWaitLimit);
    if (!run) {
      ADD_FAILURE() << run.error();
      return {};
    }
    return {run->exit_code, run->stdout_bytes, run->stderr_bytes};
  }

  std::unique_ptr<ProcessRunner> runner = make_system_process_runner();
  TempFolder tool;   // velmora-invoke.exe, and a wsl.exe when a test puts one there
  TempFolder state;  // what the stand-ins write
  ScopedVariable echo{"VELMORA_STANDIN_WSL_ECHO", state / "echo.jsonl"};
  ScopedVariable listing{"VELMORA_STANDIN_WSL_LISTING", "Ubuntu,velmora"};
  ScopedVariable running{"VELMORA_STANDIN_WSL_RUNNING", "velmora"};
};

TEST_F(Win32Invoke, StatusFromAStandInOnPath) {
  ScopedVariable path(L"PATH", path_with_first(test_programs_folder()));
  for (const auto& [code, json] : {std::pair{"0", R"({"installed":true,"running":true})"},
                                   std::pair{"1", R"({"installed":true,"running":false})"}}) {
    ScopedVariable exit_code("VELMORA_STANDIN_WSL_EXIT", code);
    const Answer answer = invoke({"status"});
    EXPECT_EQ(answer.status, 0u);
    EXPECT_EQ(answer.out, std::string(json) + "\n");  // one line, no CR
  }
}

TEST_F(Win32Invoke, TheToolsOwnFolderWinsOverPath) {
  copy_test_program("wsl.exe", tool.path());
  ScopedVariable path(L"PATH", path_with_first(test_programs_folder()));
  const Answer answer = invoke({"status"});
  EXPECT_EQ(answer.out, "{\"installed\":true,\"running\":true}\n");
  // The running list and the probe, and the full list unless it was ended before it began.
  const auto runs = echo_lines(state / "echo.jsonl");
  ASSERT_GE(runs.size(), 2u);
  for (const auto& run : runs) EXPECT_EQ(run["program"], tool / "wsl.exe");
}

TEST_F(Win32Invoke, NoWslAnywhereMeansNotSetUp) {
  // The current folder holds a wsl.exe, which must not be found.
  ScopedCurrentFolder inside(test_programs_folder());
  const Answer status = invoke({"status"});
  EXPECT_EQ(status.status, 0u);
  EXPECT_EQ(status.out,
            "{\"installed\":false,\"running\":false,\"detail\":\"WSL is not installed on this "
            "PC.\"}\n");
  const Answer open = invoke({"open_desktop"});
  EXPECT_EQ(open.status, 1u);
  EXPECT_EQ(open.out, "\"Velmora is not set up on this PC yet.\"\n");
  EXPECT_FALSE(exists(state / "echo.jsonl"));
}

TEST_F(Win32Invoke, OpenDesktopLaunchesDetachedWhenTheCompositorIsMissing) {
  ScopedVariable path(L"PATH", path_with_first(test_programs_folder()));
  ScopedVariable exit_code("VELMORA_STANDIN_WSL_EXIT", "1");
  const Answer answer = invoke({"open_desktop"});
  EXPECT_EQ(answer.status, 0u);
  EXPECT_EQ(answer.out, "{\"installed\":true,\"running\":true}\n");
  // The launch may still be on its way when the tool has answered. The tool ran in the run's
  // job, which ended what was left in it when the tool exited: the launch broke away from it.
  const nlohmann::json launched = {"-d",   "velmora", "--",
                                   "bash", "-lc",     "/usr/local/bin/velmora-desktop"};
  ASSERT_TRUE(wait_until([&] {
    const auto lines = echo_lines(state / "echo.jsonl");
    return !lines.empty() && lines.back()["args"] == launched;
  }));
  // The running list, then the probe, then the launch.
  const auto runs = echo_lines(state / "echo.jsonl");
  const auto at = [&](const nlohmann::json& args) {
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (runs[i]["args"] == args) return i;
    }
    return runs.size();
  };
  const std::size_t listed_running = at({"--list", "--running", "--quiet"});
  const std::size_t probe = at({"-d", "velmora", "--", "pgrep", "-x", "labwc"});
  const std::size_t launch = at(launched);
  EXPECT_LT(listed_running, probe);
  EXPECT_LT(probe, launch);
  EXPECT_LT(launch, runs.size());
}

TEST_F(Win32Invoke, ExitStatusesAndAnswersFollowTheContract) {
  struct Case {
    std::vector<std::string> args;
    std::uint32_t status;
    std::string out;
  };
  const Case cases[] = {
      {{"close_desktop"}, 0, "{\"installed\":true,\"running\":false}\n"},
      {{"nope"}, 2, "\"unknown command \\\"nope\\\"\"\n"},
      {{"restart_into_velmora"}, 1, "\"restart_into_velmora: missing argument \\\"dryRun\\\"\"\n"},
      {{"restart_into_velmora", R"({"dryRun":"yes"})"},
       1,
       "\"restart_into_velmora: argument \\\"dryRun\\\" must be a boolean\"\n"},
      {{"dogfood_write", R"({"name":"probe","content":"{}"})"},
       1,
       "\"dogfood mode is not active\"\n"},
      {{"status", "[1]"}, 64, ""},
      {{"status", "{"}, 64, ""},
  };
  ScopedVariable path(L"PATH", path_with_first(test_programs_folder()));
  for (const Case& c : cases) {
    const Answer answer = invoke(c.args);
    EXPECT_EQ(answer.status, c.status) << c.args[0];
    EXPECT_EQ(answer.out, c.out) << c.args[0];
    if (c.status == 64) {
      EXPECT_FALSE(answer.err.empty());
    }
  }
}

TEST_F(Win32Invoke, AListingWithoutEndIsCutAndOpenDoesNotReadItAsNotSetUp) {
  ScopedVariable path(L"PATH", path_with_first(test_programs_folder()));
  ScopedVariable flood("VELMORA_STANDIN_WSL_FLOOD", "endless");
  const Answer status = invoke({"status"});
  EXPECT_EQ(status.status, 0u);
  EXPECT_EQ(status.out, "{\"installed\":false,\"running\":false,\"detail\":\"" +
                            std::string(kOutputTooLarge) + "\"}\n");
  const Answer open = invoke({"open_desktop"});
  EXPECT_EQ(open.status, 1u);
  EXPECT_EQ(open.out,
            "\"Could not check the Velmora desktop: " + std::string(kOutputTooLarge) + "\"\n");
  // Listings only: no probe, no launch.
  const auto runs = echo_lines(state / "echo.jsonl");
  ASSERT_GE(runs.size(), 3u);
  for (const auto& run : runs) EXPECT_NE(run["args"][0], "-d") << run;
}

// Looking and closing must not start a stopped distribution: nothing runs inside it.
TEST_F(Win32Invoke, StatusAndCloseStartNothingInAStoppedDistribution) {
  ScopedVariable path(L"PATH", path_with_first(test_programs_folder()));
  ScopedVariable stopped("VELMORA_STANDIN_WSL_RUNNING", "Ubuntu");
  EXPECT_EQ(invoke({"status"}).out, "{\"installed\":true,\"running\":false}\n");
  EXPECT_EQ(invoke({"close_desktop"}).out, "{\"installed\":true,\"running\":false}\n");
  const auto runs = echo_lines(state / "echo.jsonl");
  ASSERT_EQ(runs.size(), 3u);
  const std::multiset<nlohmann::json> listings{runs[0]["args"], runs[1]["args"]};
  EXPECT_EQ(listings,
            (std::multiset<nlohmann::json>{nlohmann::json({"--list", "--running", "--quiet"}),
                                           nlohmann::json({"-l", "-q"})}));
  EXPECT_EQ(runs[2]["args"], nlohmann::json({"--list", "--running", "--quiet"}));
}

TEST_F(Win32Invoke, DogfoodWriteStoresTheReportInsideTheFolder) {
  const std::string folder = state / "reports\\deeper";
  const std::string content =
      "{\n  \"gr\xC3\xB6\xC3\x9F"
      "e\": 1\n}";
  const Answer answer =
      invoke({"--dogfood=" + folder, "dogfood_write",
              nlohmann::json({{"name", "../probe"}, {"content", content}}).dump()});
  EXPECT_EQ(answer.status, 0u);
  EXPECT_EQ(answer.out, "null\n");
  EXPECT_EQ(read_file(folder + "\\___probe.json"), content);
}

}  // namespace
}  // namespace velmora
