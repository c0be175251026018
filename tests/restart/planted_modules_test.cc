// The restart with modules planted in the user's module folder under the names of PowerShell's
// core modules, as any program of the user can: the outer PowerShell (which asks for the
// elevation) and the elevated one (which runs the script) still do their work, and neither runs
// a command of those modules. velmora-invoke runs the command; the stand-in powershell.exe runs
// both command lines in PowerShell 7, with HOME pointing at the planted folder.

#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"
#include "testkit/case_names.h"
#include "testkit/temp_dir.h"

namespace velmora::restart_tests {
namespace {

const fs::path kPlantedModules = VELMORA_PLANTED_MODULES_DIR;

struct PlantedCase {
  const char* what;
  bool dry_run;
  std::string listing;     // the fixture that bcdedit prints
  std::string answer;      // the command's answer line
  int status;              // velmora-invoke's exit status
  std::string logged;      // one of the log's messages
  std::size_t boot_calls;  // bcdedit's calls
  bool restart;            // InitiateShutdownW was asked for
};

void PrintTo(const PlantedCase& c, std::ostream* os) {
  *os << c.what;
}

class PlantedModules : public ::testing::TestWithParam<PlantedCase> {
 protected:
  void SetUp() override {
    const auto pwsh = find_pwsh();
    if (!pwsh) GTEST_SKIP() << "missing prerequisite: PowerShell 7 (pwsh) is not installed";
    const fs::path modules = temp.path() / "home/.local/share/powershell/Modules";
    fs::create_directories(modules);
    fs::copy(kPlantedModules, modules, fs::copy_options::recursive);
    fs::create_directories(elevated_program().parent_path());
    fs::create_symlink(kStandIns / "powershell.exe", elevated_program());
    env = {
        {"HOME", (temp.path() / "home").string()},
        {"XDG_DATA_HOME", std::nullopt},
        {"VELMORA_PLANTED_RECORD", planted_record().string()},
        {"LOCALAPPDATA", (temp.path() / "Local").string()},
        {"SystemRoot", (temp.path() / "Windows").string()},
        {"PATH", kStandIns.string() + ":" + path_without_boot_tools()},
        {"VELMORA_STANDIN_ARGS", (temp.path() / "outer-args").string()},
        {"VELMORA_STANDIN_PWSH", pwsh->string()},
        {"VELMORA_STANDIN_ELEVATED_PWSH", pwsh->string()},
        {"VELMORA_STANDIN_PRELUDE", kStartProcess.string()},
        {"VELMORA_STANDIN_ELEVATED_PRELUDE", kRecordRestart.string()},
        {"VELMORA_STANDIN_ELEVATED_ARGS", elevated_record().string()},
        {"VELMORA_START_PROCESS_RECORD", start_process_record().string()},
        {"VELMORA_RESTART_RECORD", restarts().string()},
        {"VELMORA_BOOT_CALLS", boot_calls().string()},
        {"VELMORA_BCDEDIT_LISTING",
         (kFixtures / ("bcdedit-" + GetParam().listing + ".txt")).string()},
    };
    for (const char* name : {"VELMORA_STANDIN_COPY", "VELMORA_STANDIN_STDERR",
                             "VELMORA_STANDIN_EXIT", "VELMORA_RESTART_ANSWER", "VELMORA_DECLINE",
                             "VELMORA_SWAP_WITH", "VELMORA_SWAP_TO", "VELMORA_NO_EXIT_CODE"}) {
      env[name] = std::nullopt;
    }
  }

  fs::path elevated_program() const {
    return temp.path() / "Windows/System32/WindowsPowerShell/v1.0/powershell.exe";
  }
  fs::path planted_record() const { return temp.path() / "planted-record"; }
  fs::path elevated_record() const { return temp.path() / "elevated-args"; }
  fs::path start_process_record() const { return temp.path() / "start-process"; }
  fs::path restarts() const { return temp.path() / "restarts"; }
  fs::path boot_calls() const { return temp.path() / "boot-calls"; }
  fs::path log() const { return temp.path() / "Local/Velmora Switch/boot-switch.log"; }

  testkit::TempDir temp;
  std::map<std::string, std::optional<std::string>> env;
};

TEST_P(PlantedModules, RunNoneOfTheirCommands) {
  const PlantedCase& c = GetParam();
  const Finished run = run_program(
      kInvoke, {"restart_into_velmora", c.dry_run ? R"({"dryRun":true})" : R"({"dryRun":false})"},
      env, temp.path());

  // Each line names the planted command that ran, and the process it ran in.
  EXPECT_EQ(read_file(planted_record()), "");
  EXPECT_EQ(run.out, c.answer) << run.err;
  EXPECT_EQ(run.status, c.status);
  EXPECT_TRUE(fs::exists(start_process_record())) << "the outer command asked for no elevation";
  EXPECT_EQ(read_lines(elevated_record()).size(), 5u) << "the elevated PowerShell never started";
  EXPECT_EQ(read_lines(boot_calls()).size(), c.boot_calls);
  std::vector<std::string> messages;
  for (const std::string& line : read_lines(log()))
    messages.push_back(line.substr(std::min<std::size_t>(21, line.size())));
  EXPECT_NE(std::find(messages.begin(), messages.end(), c.logged), messages.end())
      << "not in the log: " << c.logged;
  const auto calls = read_lines(restarts());
  EXPECT_EQ(!calls.empty() && calls.back().starts_with("InitiateShutdownW\t"), c.restart);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlantedModules,
    ::testing::Values(PlantedCase{"dry run", true, "ubuntu", "\"linux-entry-found\"\n", 0,
                                  "dry run: would boot " + kUbuntu +
                                      " (ubuntu) at \\EFI\\ubuntu\\shimx64.efi",
                                  1, false},
                      PlantedCase{"real run", false, "ubuntu", "\"rebooting\"\n", 0,
                                  "rebooting in 8 seconds", 2, true},
                      PlantedCase{"listing without a linux entry", false, "no-linux",
                                  "\"No Velmora boot entry was found in the firmware list.\"\n", 1,
                                  "no Linux firmware entry found", 1, false}),
    testkit::NamedByWhat());

}  // namespace
}  // namespace velmora::restart_tests
