// The restart command from end to end: velmora-invoke runs it through the program's own
// dispatcher and POSIX platform layer, and a stand-in powershell.exe first on PATH records what
// it was given and answers as each test asks. Where PowerShell 7 is installed, the elevation
// command also runs in it for real.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testkit/case_names.h"
#include "testkit/temp_dir.h"
#include "testkit/utf16.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

const fs::path kInvoke = VELMORA_INVOKE_PATH;
const fs::path kStandIns = VELMORA_STANDINS_DIR;
const fs::path kStartProcess = VELMORA_START_PROCESS_PS1;
const fs::path kScriptSource = VELMORA_BOOT_SWITCH_SOURCE;

const std::string kCouldNotRun = "The boot switcher could not run (exit ";
const std::string kNoEntry = "No Velmora boot entry was found in the firmware list.";
const std::string kNotSet = "LOCALAPPDATA is not set.";

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

using velmora::testkit::utf16le;

// The answer line that velmora-invoke prints for a text with nothing to escape in JSON.
std::string json_line(std::string_view text) {
  return "\"" + std::string(text) + "\"\n";
}

using velmora::testkit::TempDir;

struct Finished {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a program with this process's environment, changed as asked (nullopt removes a
// variable), standard input on the null device and both outputs caught in files.
Finished run_program(const fs::path& program, const std::vector<std::string>& args,
                     const std::map<std::string, std::optional<std::string>>& changes,
                     const fs::path& scratch) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (!changes.contains(std::string(text.substr(0, text.find('=')))))
      environment.emplace_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) environment.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_text{program.string()};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : argv_text) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const fs::path out = scratch / "invoke.out";
  const fs::path err = scratch / "invoke.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  Finished run;
  if (spawned != 0) {
    run.err = std::strerror(spawned);
    return run;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = read_file(out);
  run.err = read_file(err);
  return run;
}

std::optional<fs::path> find_pwsh() {
  if (const char* home = std::getenv("HOME")) {
    const fs::path tool = fs::path(home) / ".dotnet/tools/pwsh";
    if (::access(tool.c_str(), X_OK) == 0) return tool;
  }
  const char* path = std::getenv("PATH");
  std::istringstream entries(path ? path : "");
  for (std::string entry; std::getline(entries, entry, ':');) {
    if (entry.empty()) continue;
    const fs::path candidate = fs::path(entry) / "pwsh";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

class RestartEndToEnd : public ::testing::Test {
 protected:
  RestartEndToEnd() {
    set_base(temp.path() / "App Data" / "Local");
    env["PATH"] = kStandIns.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    env["VELMORA_STANDIN_ARGS"] = record().string();
    env["VELMORA_STANDIN_STDERR"] = std::nullopt;
    env["VELMORA_STANDIN_EXIT"] = std::nullopt;
    env["VELMORA_STANDIN_PWSH"] = std::nullopt;
  }

  void set_base(const fs::path& base) {
    base_ = base;
    env["LOCALAPPDATA"] = base.string();
    env["VELMORA_STANDIN_COPY"] = script().string();
  }

  fs::path folder() const { return base_ / "Velmora Switch"; }
  fs::path script() const { return folder() / "boot-switch.ps1"; }
  fs::path record() const { return temp.path() / "powershell-args"; }

  Finished restart(bool dry_run) {
    return run_program(
        kInvoke, {"restart_into_velmora", dry_run ? R"({"dryRun":true})" : R"({"dryRun":false})"},
        env, temp.path());
  }

  // What the elevated PowerShell must be started with, written out independently of the code.
  std::string elevation(const std::string& path_element, bool dry_run) const {
    return "$ErrorActionPreference = 'Stop'; $p = Start-Process -FilePath 'powershell.exe' "
           "-ArgumentList @('-NoProfile','-ExecutionPolicy','Bypass','-File','" +
           path_element + "'" + (dry_run ? ",'-DryRun'" : "") +
           ") -Verb RunAs -PassThru -WindowStyle Hidden -ErrorAction Stop; $p.WaitForExit(); "
           "exit $p.ExitCode";
  }

  TempDir temp;
  std::map<std::string, std::optional<std::string>> env;

 private:
  fs::path base_;
};

TEST_F(RestartEndToEnd, DryRunDeploysTheScriptThenRunsPowerShell) {
  const Finished run = restart(true);
  EXPECT_EQ(run.out, json_line("linux-entry-found")) << run.err;
  EXPECT_EQ(run.status, 0);

  EXPECT_EQ(read_lines(record()),
            (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                                      elevation("\"" + script().string() + "\"", true)}));
  const std::string source = read_file(kScriptSource);
  ASSERT_FALSE(source.empty());
  EXPECT_EQ(read_file(script()), source);
  EXPECT_EQ(read_file(record().string() + ".copy"), source) << "not deployed before the start";
}

TEST_F(RestartEndToEnd, RealRunLeavesOutTheSwitch) {
  const Finished run = restart(false);
  EXPECT_EQ(run.out, json_line("rebooting")) << run.err;
  EXPECT_EQ(run.status, 0);
  const auto args = read_lines(record());
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[4], elevation("\"" + script().string() + "\"", false));
}

struct OutcomeCase {
  const char* what;
  int exit_code;
  std::string stderr_bytes;
  std::string text;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) {
  *os << c.what;
}

class RestartOutcome : public RestartEndToEnd, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(RestartOutcome, FailsWithTheMappedText) {
  const fs::path err = temp.path() / "stderr-bytes";
  write_file(err, GetParam().stderr_bytes);
  env["VELMORA_STANDIN_STDERR"] = err.string();
  env["VELMORA_STANDIN_EXIT"] = std::to_string(GetParam().exit_code);

  const Finished run = restart(false);
  EXPECT_EQ(run.out, json_line(GetParam().text)) << run.err;
  EXPECT_EQ(run.status, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestartOutcome,
    ::testing::Values(OutcomeCase{"no entry", 2, "", kNoEntry},
                      OutcomeCase{"utf-16 standard error", 1,
                                  utf16le("\r\n  Zugriff verweigert: \xFC\r\n"),
                                  kCouldNotRun + "1). Zugriff verweigert: \u00FC"},
                      OutcomeCase{"same standard error in utf-8", 1,
                                  "\r\n  Zugriff verweigert: \u00FC\r\n",
                                  kCouldNotRun + "1). Zugriff verweigert: \u00FC"},
                      OutcomeCase{"empty detail", 1, "", kCouldNotRun + "1). "},
                      OutcomeCase{"highest POSIX code", 255, "x", kCouldNotRun + "255). x"}),
    velmora::testkit::NamedByWhat());

TEST_F(RestartEndToEnd, ScriptIsReplacedEvenWhenUnchanged) {
  const std::string source = read_file(kScriptSource);
  fs::create_directories(folder());
  write_file(script(), "Write-Output 'edited by hand'\n");
  ASSERT_EQ(restart(true).status, 0);
  EXPECT_EQ(read_file(script()), source);

  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(script(), old_time);
  ASSERT_EQ(restart(true).status, 0);
  EXPECT_EQ(read_file(script()), source);
  EXPECT_GT(fs::last_write_time(script()), old_time + std::chrono::hours(24));
}

struct BaseCase {
  const char* what;
  std::optional<std::string> value;
};

void PrintTo(const BaseCase& c, std::ostream* os) {
  *os << c.what;
}

class RestartWithoutBase : public RestartEndToEnd,
                           public ::testing::WithParamInterface<BaseCase> {};

TEST_P(RestartWithoutBase, AnswersNotSetAndTouchesNothing) {
  env["LOCALAPPDATA"] = GetParam().value;
  const Finished run = restart(false);
  EXPECT_EQ(run.out, json_line(kNotSet)) << run.err;
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(fs::exists(record())) << "PowerShell ran";
  EXPECT_FALSE(fs::exists(temp.path() / "App Data"));
}

INSTANTIATE_TEST_SUITE_P(Cases, RestartWithoutBase,
                         ::testing::Values(BaseCase{"unset", std::nullopt},
                                           BaseCase{"bytes that are no UTF-8", "/tmp/\xFF\xFE"},
                                           BaseCase{"an unpaired surrogate written as UTF-8",
                                                    "/tmp/\xED\xA0\x80"},
                                           BaseCase{"a cut-off sequence at the end", "/tmp/\xC3"}),
                         velmora::testkit::NamedByWhat());

TEST_F(RestartEndToEnd, FileWhereTheFolderGoesGivesTheSystemDescription) {
  fs::create_directories(folder().parent_path());
  write_file(folder(), "not a folder");
  const Finished run = restart(false);
  EXPECT_EQ(run.out, json_line(std::string(std::strerror(EEXIST)) + " (os error " +
                               std::to_string(EEXIST) + ")"))
      << run.err;
  EXPECT_EQ(run.status, 1);
  EXPECT_FALSE(fs::exists(record())) << "PowerShell ran";
}

TEST_F(RestartEndToEnd, MissingPowerShellGivesProgramNotFound) {
  const fs::path empty = temp.path() / "empty";
  fs::create_directories(empty);
  env["PATH"] = empty.string();
  const Finished run = restart(false);
  EXPECT_EQ(run.out, json_line("program not found")) << run.err;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(read_file(script()), read_file(kScriptSource));
}

// The elevation command in PowerShell 7 with a Start-Process that records its call and then
// starts the stand-in through the real cmdlet, which joins the elements with blanks as the
// Windows one does. The stand-in, started that way, records the arguments it got.
class RestartInPowerShell : public RestartEndToEnd {
 protected:
  void SetUp() override {
    const auto pwsh = find_pwsh();
    if (!pwsh) GTEST_SKIP() << "PowerShell 7 (pwsh) is not installed";
    env["VELMORA_STANDIN_PWSH"] = pwsh->string();
    env["VELMORA_STANDIN_PRELUDE"] = kStartProcess.string();
    env["VELMORA_STANDIN_ELEVATED_ARGS"] = elevated_record().string();
    env["VELMORA_START_PROCESS_RECORD"] = start_process_record().string();
    env["VELMORA_DECLINE"] = std::nullopt;
  }

  fs::path elevated_record() const { return temp.path() / "elevated-args"; }
  fs::path start_process_record() const { return temp.path() / "start-process"; }
};

TEST_F(RestartInPowerShell, EveryElementArrivesWholeThroughAllQuotes) {
  // A blank, the straight apostrophe and the four other characters PowerShell reads as one.
  const std::string user = "it's O\u2019Brien \u2018x\u201A \u201By";
  set_base(temp.path() / user / "Local");

  const Finished run = restart(true);
  EXPECT_EQ(run.out, json_line("linux-entry-found")) << run.err;

  const std::string doubled = "it''s O\u2019\u2019Brien \u2018\u2018x\u201A\u201A \u201B\u201By";
  const std::string element =
      "\"" + (temp.path() / doubled / "Local/Velmora Switch/boot-switch.ps1").string() + "\"";
  const auto outer = read_lines(record());
  ASSERT_EQ(outer.size(), 5u);
  EXPECT_EQ(outer[4], elevation(element, true));

  EXPECT_EQ(read_lines(start_process_record()),
            (std::vector<std::string>{"powershell.exe", "RunAs", "Hidden", "True", "-NoProfile",
                                      "-ExecutionPolicy", "Bypass", "-File",
                                      "\"" + script().string() + "\"", "-DryRun"}));
  EXPECT_EQ(read_lines(elevated_record()),
            (std::vector<std::string>{"-NoProfile", "-ExecutionPolicy", "Bypass", "-File",
                                      script().string(), "-DryRun"}));
}

TEST_F(RestartInPowerShell, ScriptExitCodeComesBack) {
  env["VELMORA_STANDIN_EXIT"] = "2";
  const Finished run = restart(false);
  EXPECT_EQ(run.out, json_line(kNoEntry)) << run.err;
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(read_lines(elevated_record()).size(), 5u);
}

class DeclinedPrompt : public RestartInPowerShell,
                       public ::testing::WithParamInterface<const char*> {};

TEST_P(DeclinedPrompt, IsAFailure) {
  env["VELMORA_DECLINE"] = GetParam();
  const Finished run = restart(false);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.out.starts_with("\"" + kCouldNotRun + "1). ")) << run.out;
  EXPECT_NE(run.out.find("The operation was canceled by the user."), std::string::npos) << run.out;
  EXPECT_FALSE(fs::exists(elevated_record()));
}

// Start-Process raises the first kind; the second is covered in case that ever changes.
INSTANTIATE_TEST_SUITE_P(Kinds, DeclinedPrompt, ::testing::Values("terminating", "non-terminating"),
                         [](const auto& param) {
                           return std::string(param.param) == "terminating" ? "EndsTheStatement"
                                                                            : "IsWritten";
                         });

}  // namespace
