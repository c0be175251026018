// velmora-invoke against the WSL simulator, end to end: real processes, the program's own
// dispatcher and platform layer, a state directory of its own for every test.
//
// VELMORA_INVOKE_PATH (the built tool) and VELMORA_WSL_SIM_DIR (tools/wsl-sim) come from the
// build. Every test ends whatever desktop or hung simulator its state directory started;
// this process is a child subreaper, so the orphaned desktops come back here to be reaped.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include "testkit/files.h"
#include "testkit/sanitizer_settings.h"
#include "testkit/temp_dir.h"

#include "core/desktop.h"
#include "platform/platform.h"
#include "platform/posix/os_error_posix.h"

#ifndef VELMORA_INVOKE_PATH
#error "VELMORA_INVOKE_PATH must name the velmora-invoke executable"
#endif
#ifndef VELMORA_WSL_SIM_DIR
#error "VELMORA_WSL_SIM_DIR must name the folder of the WSL simulator"
#endif

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr const char* kInvoke = VELMORA_INVOKE_PATH;
constexpr const char* kSimDir = VELMORA_WSL_SIM_DIR;
constexpr const char* kStatusStopped = R"({"installed":true,"running":false})";
constexpr const char* kStatusRunning = R"({"installed":true,"running":true})";
constexpr const char* kStatusNone = R"({"installed":false,"running":false})";
constexpr const char* kNotSetUp = R"("Velmora is not set up on this PC yet.")";

// A dogfood report as the page sends it, and the bytes it is stored as.
const std::string kReport =
    R"({"name":"probe","content":"{\n  \"ok\": true,\n  \"text\": \"Gr\u00f6\u00dfe\"\n}"})";
const std::string kReportContent =
    "{\n  \"ok\": true,\n  \"text\": \"Gr\xc3\xb6\xc3\x9f"
    "e\"\n}";

const std::vector<std::string> kListArgs = {"-l", "-q"};
const std::vector<std::string> kRunningArgs = {"--list", "--running", "--quiet"};
const std::vector<std::string> kProbeArgs = {"-d", "velmora", "--", "pgrep", "-x", "labwc"};
const std::vector<std::string> kLaunchArgs = {"-d",   "velmora", "--",
                                              "bash", "-lc",     "/usr/local/bin/velmora-desktop"};
const std::vector<std::string> kStopArgs = {"-d", "velmora", "--", "pkill", "-x", "labwc"};

// ---- Files -------------------------------------------------------------------------------

using velmora::testkit::read_text;

void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

bool exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

using velmora::testkit::names_in;

// ---- Processes ---------------------------------------------------------------------------

struct Result {
  int exit_code = -1;
  std::string out;
  std::string err;
  long peak_kib = 0;             // the tool's peak resident memory, from wait4
  bool over_memory_cap = false;  // ended by the watch below
};

struct Call {
  std::vector<std::string> args;
  std::string path;              // PATH for the tool
  std::string state;             // VELMORA_WSL_SIM_HOME
  std::string start_ms = "200";  // VELMORA_WSL_SIM_START_MS
  std::string delay_ms = "0";    // VELMORA_WSL_SIM_DELAY_MS
  std::string directory;         // working directory ("" = ours)
  long memory_cap_kib = 0;       // > 0: the tool is watched and ended past this resident size
};

// The resident size of a process, from /proc/PID/status; 0 when it cannot be read.
long resident_kib(pid_t pid) {
  const auto status = read_text("/proc/" + std::to_string(pid) + "/status");
  if (!status) return 0;
  const std::size_t at = status->find("VmRSS:");
  return at == std::string::npos ? 0 : std::atol(status->c_str() + at + 6);
}

std::vector<std::string> environment_for(const Call& call) {
  std::vector<std::string> env = {"PATH=" + call.path, "VELMORA_WSL_SIM_HOME=" + call.state,
                                  "VELMORA_WSL_SIM_START_MS=" + call.start_ms,
                                  "VELMORA_WSL_SIM_DELAY_MS=" + call.delay_ms};
  if (const char* temp = std::getenv("TMPDIR")) env.push_back(std::string("TMPDIR=") + temp);
  const std::vector<std::string> sanitizers = velmora::testkit::sanitizer_settings();
  env.insert(env.end(), sanitizers.begin(), sanitizers.end());
  return env;
}

// Runs velmora-invoke with exactly the given environment, capturing both streams.
Result run_invoke(const Call& call) {
  Result run;
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return run;
  }
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  ::posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (!call.directory.empty()) {
    ::posix_spawn_file_actions_addchdir_np(&actions, call.directory.c_str());
  }

  std::vector<std::string> argv_text = {kInvoke};
  argv_text.insert(argv_text.end(), call.args.begin(), call.args.end());
  const std::vector<std::string> env_text = environment_for(call);
  std::vector<char*> argv;
  for (const std::string& arg : argv_text) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& var : env_text) envp.push_back(const_cast<char*>(var.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, kInvoke, &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (spawned != 0) {
    ADD_FAILURE() << "posix_spawn " << kInvoke << ": " << std::strerror(spawned);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return run;
  }

  const auto until = Clock::now() + 60s;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_pipes = 2;
  while (open_pipes > 0 && Clock::now() < until) {
    // A tool whose memory runs away is ended before it takes the machine's.
    if (call.memory_cap_kib > 0 && resident_kib(pid) > call.memory_cap_kib) {
      run.over_memory_cap = true;
      ::kill(pid, SIGKILL);
    }
    if (::poll(fds, 2, call.memory_cap_kib > 0 ? 10 : 1000) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  if (open_pipes > 0) {
    ADD_FAILURE() << "velmora-invoke did not finish within 60 s";
    ::kill(pid, SIGKILL);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.peak_kib = usage.ru_maxrss;
  return run;
}

// The fields of /proc/PID/stat after the name: [0] state ... [19] start time.
std::vector<std::string> stat_fields(pid_t pid) {
  const auto stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return {};
  const std::size_t paren = stat->rfind(") ");
  if (paren == std::string::npos) return {};
  std::istringstream rest(stat->substr(paren + 2));
  std::vector<std::string> fields;
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

void reap_orphans() {
  int status = 0;
  while (::waitpid(-1, &status, WNOHANG) > 0) {
  }
}

// Ends every child of this process (orphaned descendants come here, this being a subreaper)
// together with the process groups they lead, until none is left.
void end_all_children() {
  const auto until = Clock::now() + 10s;
  const std::string self = std::to_string(::getpid());
  while (Clock::now() < until) {
    reap_orphans();
    int status = 0;
    if (::waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD) return;
    for (const std::string& name : names_in("/proc")) {
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = static_cast<pid_t>(std::stol(name));
      const auto fields = stat_fields(pid);
      if (fields.size() < 4 || fields[1] != self) continue;
      if (fields[2] == name && fields[2] != std::to_string(::getpgrp())) ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
    }
    std::this_thread::sleep_for(10ms);
  }
  ADD_FAILURE() << "children of the test are still there after ten seconds";
}

bool gone(pid_t pid) {
  reap_orphans();
  const auto fields = stat_fields(pid);
  return fields.empty() || fields[0] == "Z";
}

// ---- The fixture -------------------------------------------------------------------------

class InvokeE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

  void SetUp() override {
    temp_.emplace("velmora-e2e");
    root_ = temp_->path().string();
    state_ = make_state("state");
  }

  void TearDown() override {
    for (const std::string& state : states_) end_everything(state);
    end_all_children();
    for (const std::string& state : states_) {
      EXPECT_TRUE(running_labwc(state).empty()) << "a desktop of " << state << " is left";
    }
    temp_.reset();
  }

  // A fresh simulator state directory, ended at teardown.
  std::string make_state(const std::string& name) {
    const std::string state = root_ + "/" + name;
    ::mkdir(state.c_str(), 0755);
    states_.push_back(state);
    return state;
  }

  std::string path(const std::string& name) const { return root_ + "/" + name; }

  static std::string sim_path() { return std::string(kSimDir) + ":/usr/bin:/bin"; }

  Result invoke(std::vector<std::string> args, const std::string& state) const {
    Call call;
    call.args = std::move(args);
    call.path = sim_path();
    call.state = state;
    call.start_ms = start_ms;
    call.delay_ms = delay_ms;
    return run_invoke(call);
  }
  Result invoke(std::vector<std::string> args) const { return invoke(std::move(args), state_); }

  // Every invocation logged in a state directory so far, as argument vectors.
  static std::vector<std::vector<std::string>> log_of(const std::string& state) {
    std::vector<std::vector<std::string>> lines;
    const auto text = read_text(state + "/log");
    if (!text) return lines;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
      lines.push_back(json::parse(line).get<std::vector<std::string>>());
    }
    return lines;
  }
  std::vector<std::vector<std::string>> log() const { return log_of(state_); }

  // The runs of a log without their order: the two listings start together, and either may
  // log itself first.
  static std::multiset<std::vector<std::string>> as_set(
      const std::vector<std::vector<std::string>>& lines) {
    return {lines.begin(), lines.end()};
  }
  // A log without the full list's lines: where the running list names the distribution, the
  // full list is let go unanswered, and may be ended before it has logged itself.
  static std::vector<std::vector<std::string>> without_full_list(
      std::vector<std::vector<std::string>> lines) {
    std::erase(lines, kListArgs);
    return lines;
  }

  // Each invocation that ended, with the microseconds at which it began and ended.
  struct Timed {
    long long began = 0;
    long long ended = 0;
    std::vector<std::string> args;
  };
  std::vector<Timed> times() const {
    std::vector<Timed> runs;
    const auto text = read_text(state_ + "/times");
    if (!text) return runs;
    std::istringstream in(*text);
    for (std::string line; std::getline(in, line);) {
      Timed run;
      std::istringstream fields(line);
      fields >> run.began >> run.ended;
      std::string args;
      std::getline(fields >> std::ws, args);
      run.args = json::parse(args).get<std::vector<std::string>>();
      runs.push_back(std::move(run));
    }
    return runs;
  }
  static const Timed* find(const std::vector<Timed>& runs, const std::vector<std::string>& args) {
    for (const Timed& run : runs) {
      if (run.args == args) return &run;
    }
    return nullptr;
  }

  static int count(const std::vector<std::vector<std::string>>& log,
                   const std::vector<std::string>& args) {
    int n = 0;
    for (const auto& line : log) n += line == args ? 1 : 0;
    return n;
  }

  // A detached launch logs itself a moment after open_desktop has returned: waits (up to ten
  // seconds) until the log holds `n` lines of `args`.
  bool await_logged(const std::vector<std::string>& args, int n) const {
    const auto until = Clock::now() + 10s;
    while (Clock::now() < until) {
      if (count(log(), args) >= n) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // Polls status until it answers `expected` (or ten seconds pass).
  bool await_status(const char* expected, const std::string& state) const {
    const auto until = Clock::now() + 10s;
    while (Clock::now() < until) {
      const Result run = invoke({"status"}, state);
      if (run.out == std::string(expected) + "\n") return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  bool await_status(const char* expected) const { return await_status(expected, state_); }

  // dogfood_write of the report with these options, started in `directory`.
  Result write_report_from(const std::string& directory,
                           const std::vector<std::string>& options) const {
    Call call;
    call.args = options;
    call.args.push_back("dogfood_write");
    call.args.push_back(kReport);
    call.path = sim_path();
    call.state = state_;
    call.directory = directory;
    return run_invoke(call);
  }

  // The distributions that runs inside them started, one a line.
  std::string starts() const { return read_text(state_ + "/starts").value_or(""); }

  // Puts velmora on the running list without starting anything in it.
  void list_as_running() const {
    write_text(state_ + "/running.raw", std::string("v\0e\0l\0m\0o\0r\0a\0\r\0\n\0", 18));
  }

  // The pids that a state directory's simulator is keeping track of.
  static std::vector<pid_t> tracked(const std::string& state) {
    std::vector<pid_t> pids;
    for (const std::string& name : names_in(state + "/desktops")) {
      pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return pids;
  }

  static std::vector<pid_t> running_labwc(const std::string& state) {
    std::vector<pid_t> pids;
    for (const pid_t pid : tracked(state)) {
      const auto comm = read_text("/proc/" + std::to_string(pid) + "/comm");
      if (comm == "labwc\n" && !gone(pid)) pids.push_back(pid);
    }
    return pids;
  }

  // Kills every desktop, pending launch and hung invocation of the state directory, with its
  // process group, and waits until each has gone.
  static void end_everything(const std::string& state) {
    for (const pid_t pid : tracked(state)) {
      const auto recorded = read_text(state + "/desktops/" + std::to_string(pid));
      const auto fields = stat_fields(pid);
      if (!recorded || fields.size() < 20 || !recorded->starts_with(fields[19] + "\n")) continue;
      ::kill(-pid, SIGKILL);
      ::kill(pid, SIGKILL);
      const auto until = Clock::now() + 10s;
      while (!gone(pid) && Clock::now() < until) std::this_thread::sleep_for(10ms);
      EXPECT_TRUE(gone(pid)) << "process " << pid << " of " << state << " is still there";
    }
  }

  std::string start_ms = "200";
  std::string delay_ms = "0";
  std::optional<velmora::testkit::TempDir> temp_;
  std::string root_;
  std::string state_;
  std::vector<std::string> states_;
};

// ---- Status ------------------------------------------------------------------------------

TEST_F(InvokeE2E, NoDistributionRegistered) {
  write_text(state_ + "/distros", "");
  const Result status = invoke({"status"});
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_EQ(status.out, std::string(kStatusNone) + "\n");
  EXPECT_EQ(as_set(log()), as_set({kRunningArgs, kListArgs}));  // no probe

  const Result open = invoke({"open_desktop"});
  EXPECT_EQ(open.exit_code, 1);
  EXPECT_EQ(open.out, std::string(kNotSetUp) + "\n");
  EXPECT_EQ(as_set(log()), as_set({kRunningArgs, kListArgs, kRunningArgs, kListArgs}));
}

TEST_F(InvokeE2E, OtherDistributionsOnlyDoNotCount) {
  write_text(state_ + "/distros", "Ubuntu\nVelmora\nvelmora-old\n");
  EXPECT_EQ(invoke({"status"}).out, std::string(kStatusNone) + "\n");
  write_text(state_ + "/distros", "Ubuntu\r\nvelmora\r\nDebian\r\n");
  EXPECT_EQ(invoke({"status"}).out, std::string(kStatusStopped) + "\n");
}

// Looking must not start a stopped distribution: nothing runs inside it.
TEST_F(InvokeE2E, InstalledAndStoppedStartsNothing) {
  for (int poll = 0; poll < 3; ++poll) {
    const Result status = invoke({"status"});
    EXPECT_EQ(status.exit_code, 0);
    EXPECT_EQ(status.out, std::string(kStatusStopped) + "\n");
    EXPECT_EQ(status.err, "");
  }
  EXPECT_EQ(as_set(log()),
            as_set({kRunningArgs, kListArgs, kRunningArgs, kListArgs, kRunningArgs, kListArgs}));
  EXPECT_EQ(starts(), "");
}

TEST_F(InvokeE2E, ARunningDistributionIsProbedWithoutWaitingForTheFullList) {
  list_as_running();
  // A full list that never answers holds nothing up once the running list has.
  write_text(state_ + "/list.hang", "");
  EXPECT_EQ(invoke({"status"}).out, std::string(kStatusStopped) + "\n");
  EXPECT_EQ(without_full_list(log()),
            (std::vector<std::vector<std::string>>{kRunningArgs, kProbeArgs}));
  // The hung list is gone with the status, and so is everything else the runs left.
  const auto left = tracked(state_);
  EXPECT_FALSE(left.empty());
  for (const pid_t pid : left) EXPECT_TRUE(gone(pid));

  // The running list in the simulator's own form: the desktop's distribution runs.
  std::filesystem::remove(state_ + "/running.raw");
  std::filesystem::remove(state_ + "/list.hang");
  ASSERT_EQ(invoke({"open_desktop"}).exit_code, 0);
  ASSERT_TRUE(await_status(kStatusRunning));
  const auto lines = without_full_list(log());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], kRunningArgs);
  EXPECT_EQ(lines.back(), kProbeArgs);
}

TEST_F(InvokeE2E, ListingInUtf8StillCounts) {
  write_text(state_ + "/list.encoding", "utf-8\n");
  EXPECT_EQ(invoke({"status"}).out, std::string(kStatusStopped) + "\n");
}

TEST_F(InvokeE2E, NoiseOnStandardErrorAndAFailingExitCodeDoNotHideTheListing) {
  write_text(state_ + "/list.stderr", "wsl: a warning about something\n");
  write_text(state_ + "/list.exit", "1\n");
  EXPECT_EQ(invoke({"status"}).out, std::string(kStatusStopped) + "\n");
}

TEST_F(InvokeE2E, NameOnlyOnStandardErrorCounts) {
  write_text(state_ + "/distros", "");
  write_text(state_ + "/list.stderr", "velmora\n");
  EXPECT_EQ(invoke({"status"}).out, std::string(kStatusStopped) + "\n");
}

TEST_F(InvokeE2E, RawListingWithNulsAndBlanksAroundTheName) {
  // White space is trimmed first, then U+0000: " velmora\0\t" counts, " velmora\t\0" does not.
  std::string raw;
  for (const char c : std::string(" velmora\0\t\r\n", 12)) {
    raw += c;
    raw += '\0';
  }
  write_text(state_ + "/list.raw", raw);
  EXPECT_EQ(invoke({"status"}).out, std::string(kStatusStopped) + "\n");

  raw.clear();
  for (const char c : std::string(" velmora\t\0\r\n", 12)) {
    raw += c;
    raw += '\0';
  }
  write_text(state_ + "/list.raw", raw);
  EXPECT_EQ(invoke({"status"}).out, std::string(kStatusNone) + "\n");  // the tab stays
}

TEST_F(InvokeE2E, ProbeFailureMeansNotRunning) {
  list_as_running();
  write_text(state_ + "/pgrep.exit", "255\n");
  EXPECT_EQ(invoke({"status"}).out, std::string(kStatusStopped) + "\n");
}

// What the real tool prints where Windows lacks the optional component (its own line ends).
constexpr const char* kNoComponent =
    "The Windows Subsystem for Linux optional component is not enabled. Please enable it and "
    "try again.\nSee https://aka.ms/wslinstall for details.\n\n"
    "Error code: Wsl/WSL_E_WSL_OPTIONAL_COMPONENT_REQUIRED\n";

TEST_F(InvokeE2E, AListingThatFailsSaysWhyAndOpenSaysNotSetUp) {
  write_text(state_ + "/list.fail", kNoComponent);
  const Result status = invoke({"status"});
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_EQ(json::parse(status.out),
            json({{"installed", false},
                  {"running", false},
                  {"detail",
                   "The Windows Subsystem for Linux optional component is not enabled. Please "
                   "enable it and try again.\nSee https://aka.ms/wslinstall for details.\n"
                   "Error code: Wsl/WSL_E_WSL_OPTIONAL_COMPONENT_REQUIRED"}}));
  // The members in their order.
  EXPECT_TRUE(status.out.starts_with(R"({"installed":false,"running":false,"detail":")"));
  EXPECT_EQ(invoke({"open_desktop"}).out, std::string(kNotSetUp) + "\n");
  EXPECT_EQ(count(log(), kLaunchArgs), 0);
}

// Each run of the simulator takes 400 ms more; what overlaps and what waits shows in the times
// it writes.
TEST_F(InvokeE2E, TheListingsRunTogetherAndNothingRunsInsideBeforeTheRunningListAnswered) {
  delay_ms = "400";
  const auto overlap = [](const Timed& a, const Timed& b) {
    return a.began < b.ended && b.began < a.ended;
  };

  // Stopped: both listings, at once.
  EXPECT_EQ(invoke({"status"}).out, std::string(kStatusStopped) + "\n");
  auto runs = times();
  ASSERT_EQ(runs.size(), 2u);
  const Timed* running = find(runs, kRunningArgs);
  const Timed* listing = find(runs, kListArgs);
  ASSERT_TRUE(running && listing);
  EXPECT_TRUE(overlap(*running, *listing)) << running->began << "-" << running->ended << " and "
                                           << listing->began << "-" << listing->ended;

  // Opened from stopped: the launch only once the full list has said the name.
  std::filesystem::remove(state_ + "/times");
  ASSERT_EQ(invoke({"open_desktop"}).exit_code, 0);
  ASSERT_TRUE(await_logged(kLaunchArgs, 1));
  const auto until = Clock::now() + 10s;
  while (times().size() < 3 && Clock::now() < until) std::this_thread::sleep_for(20ms);
  runs = times();
  ASSERT_EQ(runs.size(), 3u);
  running = find(runs, kRunningArgs);
  listing = find(runs, kListArgs);
  const Timed* launch = find(runs, kLaunchArgs);
  ASSERT_TRUE(running && listing && launch);
  EXPECT_TRUE(overlap(*running, *listing));
  EXPECT_GE(launch->began, running->ended);
  EXPECT_GE(launch->began, listing->ended);

  // Running: the probe waits for the running list, and for it alone.
  std::filesystem::remove(state_ + "/times");
  list_as_running();
  write_text(state_ + "/list.hang", "");
  EXPECT_EQ(invoke({"status"}).exit_code, 0);  // the desktop may be up by now, or not
  runs = times();
  running = find(runs, kRunningArgs);
  const Timed* probe = find(runs, kProbeArgs);
  ASSERT_TRUE(running && probe);
  EXPECT_GE(probe->began, running->ended);
  EXPECT_EQ(find(runs, kListArgs), nullptr);  // hung, and ended with the status
}

// ---- Output without end ------------------------------------------------------------------

// Far above the 16 MiB that a capped capture may hold (and what the sanitisers add to it),
// far below the gigabytes that an uncapped one reaches before the 30-second bound.
constexpr long kPeakBoundKib = 256 * 1024;

TEST_F(InvokeE2E, AListingWithoutEndIsCutAtTheCaptureLimit) {
  for (const char* stream : {"stdout", "stderr"}) {
    write_text(state_ + "/list.flood", std::string(stream) + "\n");
    Call call;
    call.args = {"status"};
    call.path = sim_path();
    call.state = state_;
    call.memory_cap_kib = 4 * kPeakBoundKib;
    const Result status = run_invoke(call);
    ASSERT_FALSE(status.over_memory_cap) << stream;
    EXPECT_EQ(status.exit_code, 0) << stream;
    EXPECT_EQ(status.out, R"({"installed":false,"running":false,"detail":")" +
                              std::string(velmora::kOutputTooLarge) + "\"}\n")
        << stream;
    EXPECT_LT(status.peak_kib, kPeakBoundKib) << stream;
    RecordProperty(std::string("peak_kib_") + stream, std::to_string(status.peak_kib));
    std::printf("peak resident memory of velmora-invoke status, endless %s: %ld KiB\n", stream,
                status.peak_kib);

    // The writer was ended with the run.
    const auto writers = tracked(state_);
    ASSERT_FALSE(writers.empty()) << stream;
    for (const pid_t writer : writers) EXPECT_TRUE(gone(writer)) << stream;
  }

  // Open does not take the cut listing for "not set up", and starts nothing.
  const Result open = invoke({"open_desktop"});
  EXPECT_EQ(open.exit_code, 1);
  EXPECT_EQ(open.out, "\"Could not check the Velmora desktop: " +
                          std::string(velmora::kOutputTooLarge) + "\"\n");
  EXPECT_EQ(count(log(), kProbeArgs), 0);
  EXPECT_EQ(count(log(), kLaunchArgs), 0);
}

// ---- Open and close ----------------------------------------------------------------------

TEST_F(InvokeE2E, OpenLaunchesTheDesktopWhichComesUpAfterTheStartDelay) {
  // Long enough for the checks below on a loaded machine, each a run of the simulator.
  start_ms = "3000";
  const Result open = invoke({"open_desktop"});
  EXPECT_EQ(open.exit_code, 0);
  EXPECT_EQ(open.out, std::string(kStatusRunning) + "\n");
  ASSERT_TRUE(await_logged(kLaunchArgs, 1));
  // The distribution was stopped, so it has no desktop to look for.
  const auto lines = log();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(as_set({lines[0], lines[1]}), as_set({kRunningArgs, kListArgs}));
  EXPECT_EQ(lines[2], kLaunchArgs);
  // The launch records the start it makes just after it has logged itself.
  const auto until = Clock::now() + 10s;
  while (Clock::now() < until && starts().empty()) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(starts(), "velmora\n");

  // The command returned before the desktop is up.
  EXPECT_EQ(invoke({"status"}).out, std::string(kStatusStopped) + "\n");
  ASSERT_TRUE(await_status(kStatusRunning));

  const auto desktops = running_labwc(state_);
  ASSERT_EQ(desktops.size(), 1u);
  EXPECT_EQ(read_text("/proc/" + std::to_string(desktops[0]) + "/comm"), "labwc\n");
}

TEST_F(InvokeE2E, OpenWhileRunningStartsNothing) {
  ASSERT_EQ(invoke({"open_desktop"}).exit_code, 0);
  ASSERT_TRUE(await_status(kStatusRunning));

  const Result again = invoke({"open_desktop"});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, std::string(kStatusRunning) + "\n");
  std::this_thread::sleep_for(300ms);  // time for a wrongly started launch to show
  const auto lines = log();
  EXPECT_EQ(count(lines, kLaunchArgs), 1);
  const auto inside = without_full_list(lines);
  ASSERT_GE(inside.size(), 2u);
  EXPECT_EQ(inside[inside.size() - 2], kRunningArgs);
  EXPECT_EQ(inside.back(), kProbeArgs);
  EXPECT_EQ(running_labwc(state_).size(), 1u);
}

TEST_F(InvokeE2E, TwoOpensBeforeTheDesktopIsUpStartTwoLaunches) {
  start_ms = "1500";
  ASSERT_EQ(invoke({"open_desktop"}).exit_code, 0);
  ASSERT_EQ(invoke({"open_desktop"}).exit_code, 0);
  EXPECT_TRUE(await_logged(kLaunchArgs, 2));
  ASSERT_TRUE(await_status(kStatusRunning));
  const auto until = Clock::now() + 10s;
  while (Clock::now() < until && running_labwc(state_).size() < 2) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(running_labwc(state_).size(), 2u);
  // The stop ends every compositor of the distribution.
  EXPECT_EQ(invoke({"close_desktop"}).out, std::string(kStatusStopped) + "\n");
  EXPECT_TRUE(running_labwc(state_).empty());
  EXPECT_EQ(invoke({"status"}).out, std::string(kStatusStopped) + "\n");
}

TEST_F(InvokeE2E, CloseEndsTheDesktop) {
  ASSERT_EQ(invoke({"open_desktop"}).exit_code, 0);
  ASSERT_TRUE(await_status(kStatusRunning));
  const auto desktops = running_labwc(state_);
  ASSERT_EQ(desktops.size(), 1u);

  const Result close = invoke({"close_desktop"});
  EXPECT_EQ(close.exit_code, 0);
  EXPECT_EQ(close.out, std::string(kStatusStopped) + "\n");
  EXPECT_EQ(log().back(), kStopArgs);
  EXPECT_TRUE(gone(desktops[0]));
  EXPECT_TRUE(await_status(kStatusStopped));
}

TEST_F(InvokeE2E, CloseWithTheDistributionStoppedStartsNothing) {
  const Result close = invoke({"close_desktop"});
  EXPECT_EQ(close.exit_code, 0);
  EXPECT_EQ(close.out, std::string(kStatusStopped) + "\n");
  // A stopped distribution has no desktop: only the running list is asked.
  EXPECT_EQ(log(), (std::vector<std::vector<std::string>>{kRunningArgs}));
  EXPECT_EQ(starts(), "");
}

TEST_F(InvokeE2E, CloseWithNothingRunningInARunningDistribution) {
  list_as_running();
  const Result close = invoke({"close_desktop"});
  EXPECT_EQ(close.exit_code, 0);
  EXPECT_EQ(close.out, std::string(kStatusStopped) + "\n");
  EXPECT_EQ(log(), (std::vector<std::vector<std::string>>{kRunningArgs, kStopArgs}));
}

TEST_F(InvokeE2E, CloseWithTheDistributionNotRegistered) {
  write_text(state_ + "/distros", "");
  const Result close = invoke({"close_desktop"});
  EXPECT_EQ(close.exit_code, 0);
  EXPECT_EQ(close.out, std::string(kStatusStopped) + "\n");
}

TEST_F(InvokeE2E, ALaunchThatFailsLaterIsNotObserved) {
  write_text(state_ + "/launch.exit", "1\n");
  const Result open = invoke({"open_desktop"});
  EXPECT_EQ(open.exit_code, 0);
  EXPECT_EQ(open.out, std::string(kStatusRunning) + "\n");
}

TEST_F(InvokeE2E, DesktopsOfDifferentStateDirectoriesNeverSeeEachOther) {
  const std::string other = make_state("other");
  ASSERT_EQ(invoke({"open_desktop"}).exit_code, 0);
  ASSERT_TRUE(await_status(kStatusRunning));

  EXPECT_EQ(invoke({"status"}, other).out, std::string(kStatusStopped) + "\n");
  EXPECT_EQ(invoke({"close_desktop"}, other).out, std::string(kStatusStopped) + "\n");
  EXPECT_EQ(invoke({"status"}).out, std::string(kStatusRunning) + "\n");
  EXPECT_EQ(running_labwc(state_).size(), 1u);
}

// ---- No wsl.exe at all -------------------------------------------------------------------

TEST_F(InvokeE2E, NoWslAnywhereOnPath) {
  Call call;
  call.path = "/usr/bin:/bin";
  call.state = state_;

  call.args = {"status"};
  Result run = run_invoke(call);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out,
            R"({"installed":false,"running":false,"detail":"WSL is not installed on this PC."})"
            "\n");

  call.args = {"open_desktop"};
  run = run_invoke(call);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, std::string(kNotSetUp) + "\n");

  call.args = {"close_desktop"};
  run = run_invoke(call);
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, std::string(kStatusStopped) + "\n");

  EXPECT_FALSE(exists(state_ + "/log"));  // the simulator never ran
}

// ---- The tool's own arguments ------------------------------------------------------------

TEST_F(InvokeE2E, UnknownCommandExitsTwo) {
  Result run = invoke({"frobnicate"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "\"unknown command \\\"frobnicate\\\"\"\n");
  run = invoke({"Status", "{}"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_EQ(run.out, "\"unknown command \\\"Status\\\"\"\n");
  EXPECT_FALSE(exists(state_ + "/log"));
}

TEST_F(InvokeE2E, ArgsJsonThatIsNotAnObjectExits64) {
  for (const std::string& bad :
       std::vector<std::string>{"[1]", "not json", "\"text\"", "null", "{\"a\":", "{} {}"}) {
    const Result run = invoke({"status", bad});
    EXPECT_EQ(run.exit_code, 64) << bad;
    EXPECT_EQ(run.out, "") << bad;
    EXPECT_NE(run.err, "") << bad;
  }
  EXPECT_FALSE(exists(state_ + "/log"));
}

TEST_F(InvokeE2E, UnusableOwnArgumentsExit64) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--dogfood=x"}, {"status", "{}", "extra"}}) {
    const Result run = invoke(args);
    EXPECT_EQ(run.exit_code, 64);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
  }
}

TEST_F(InvokeE2E, AnArgumentObjectIsPassedOn) {
  const Result run = invoke({"status", "{}"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, std::string(kStatusStopped) + "\n");

  const Result missing = invoke({"restart_into_velmora"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, R"("restart_into_velmora: missing argument \"dryRun\"")"
                         "\n");
  const Result wrong = invoke({"restart_into_velmora", R"({"dryRun":"yes"})"});
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_EQ(wrong.out, R"("restart_into_velmora: argument \"dryRun\" must be a boolean")"
                       "\n");
}

// ---- Dogfood -----------------------------------------------------------------------------

TEST_F(InvokeE2E, DogfoodWriteWithoutDogfoodModeFails) {
  const Result run = invoke({"dogfood_write", kReport});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "\"dogfood mode is not active\"\n");
}

TEST_F(InvokeE2E, DogfoodWriteStoresTheReportInTheDirectory) {
  const std::string dir = path("reports/deeper");
  const Result run = invoke({"--dogfood=" + dir, "dogfood_write", kReport});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "null\n");
  EXPECT_EQ(read_text(dir + "/probe.json"), kReportContent);

  // A second report of the same name replaces the first, also when shorter.
  ASSERT_EQ(
      invoke({"--dogfood=" + dir, "dogfood_write", R"({"name":"probe","content":"{}"})"}).exit_code,
      0);
  EXPECT_EQ(read_text(dir + "/probe.json"), "{}");

  // A name cannot lead outside the directory.
  ASSERT_EQ(
      invoke({"--dogfood=" + dir, "dogfood_write", R"({"name":"../x","content":"1"})"}).exit_code,
      0);
  EXPECT_EQ(read_text(dir + "/___x.json"), "1");
}

TEST_F(InvokeE2E, DogfoodWriteArgumentsAreChecked) {
  const Result run =
      invoke({"--dogfood=" + path("d"), "dogfood_write", R"({"name":1,"content":"x"})"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, R"("dogfood_write: argument \"name\" must be a string")"
                     "\n");
  const Result missing = invoke({"--dogfood=" + path("d"), "dogfood_write", R"({"name":"n"})"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, R"("dogfood_write: missing argument \"content\"")"
                         "\n");
  EXPECT_FALSE(exists(path("d")));
}

TEST_F(InvokeE2E, DogfoodFailureCarriesTheSystemDescription) {
  write_text(path("blocker"), "a file in the way");
  const Result run = invoke({"--dogfood=" + path("blocker"), "dogfood_write", kReport});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.out, "\"File exists (os error 17)\"\n");
}

TEST_F(InvokeE2E, TheLastOfTwoDogfoodArgumentsWins) {
  const Result run = invoke(
      {"--dogfood=" + path("first"), "--dogfood=" + path("second"), "dogfood_write", kReport});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(read_text(path("second/probe.json")), kReportContent);
  EXPECT_FALSE(exists(path("first")));
}

TEST_F(InvokeE2E, DogfoodWithoutEqualsSignOrWithACapitalDDoesNotCount) {
  const std::string work = path("work");
  ::mkdir(work.c_str(), 0755);
  for (const std::vector<std::string>& options : {std::vector<std::string>{"--dogfood"},
                                                  {"--Dogfood=x"},
                                                  {"--dogfood", "--Dogfood=x"},
                                                  {"--DOGFOOD=x"},
                                                  {"-dogfood=x"}}) {
    const Result run = write_report_from(work, options);
    EXPECT_EQ(run.exit_code, 1) << options[0];
    EXPECT_EQ(run.out, "\"dogfood mode is not active\"\n") << options[0];
  }
  EXPECT_TRUE(names_in(work).empty());
}

// Reports go only into a folder named in full: an empty or relative one would land wherever
// the program was started.
TEST_F(InvokeE2E, AnEmptyOrRelativeDogfoodFolderIsRefusedAtStart) {
  const std::string work = path("work");
  ::mkdir(work.c_str(), 0755);
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  const Case cases[] = {
      {{"--dogfood="}, "the dogfood folder is empty: give an absolute path after \"--dogfood=\""},
      {{"--dogfood=reports"}, "the dogfood folder \"reports\" is not an absolute path"},
      {{"--dogfood=./reports"}, "the dogfood folder \"./reports\" is not an absolute path"},
      {{"--dogfood=~/reports"}, "the dogfood folder \"~/reports\" is not an absolute path"},
      // The last one decides, as ever.
      {{"--dogfood=" + path("first"), "--dogfood="}, "the dogfood folder is empty"},
  };
  for (const Case& c : cases) {
    const Result run = write_report_from(work, c.options);
    EXPECT_EQ(run.exit_code, 64) << c.options.back();
    EXPECT_EQ(run.out, "") << c.options.back();
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.options.back() << ": " << run.err;
  }
  EXPECT_TRUE(names_in(work).empty());
  EXPECT_FALSE(exists(path("first")));
}

// Letter case is folded: "Probe" and "probe" are one file, as they are on Windows.
TEST_F(InvokeE2E, ReportNamesOfAnotherCaseAreOneFile) {
  const std::string dir = path("d");
  ASSERT_EQ(
      invoke({"--dogfood=" + dir, "dogfood_write", R"({"name":"Probe","content":"1"})"}).exit_code,
      0);
  ASSERT_EQ(
      invoke({"--dogfood=" + dir, "dogfood_write", R"({"name":"PROBE","content":"2"})"}).exit_code,
      0);
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"probe.json"});
  EXPECT_EQ(read_text(dir + "/probe.json"), "2");

  const Result empty =
      invoke({"--dogfood=" + dir, "dogfood_write", R"({"name":"","content":"3"})"});
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_EQ(empty.out, "\"the report name is empty\"\n");
  EXPECT_EQ(names_in(dir), std::vector<std::string>{"probe.json"});
}

// ---- The simulator's faults through the platform layer -----------------------------------
// A hung wsl.exe would hold velmora-invoke for the full 30-second bound, so the bound is
// exercised here with a short WaitLimit on the same runner the commands use.

class SimulatorThroughPlatform : public InvokeE2E {
 protected:
  void SetUp() override {
    InvokeE2E::SetUp();
    if (const char* old = std::getenv("PATH")) old_path_ = old;
    ::setenv("PATH", sim_path().c_str(), 1);
    ::setenv("VELMORA_WSL_SIM_HOME", state_.c_str(), 1);
  }
  void TearDown() override {
    if (old_path_) ::setenv("PATH", old_path_->c_str(), 1);
    ::unsetenv("VELMORA_WSL_SIM_HOME");
    InvokeE2E::TearDown();
  }
  std::unique_ptr<velmora::ProcessRunner> runner = velmora::make_system_process_runner();

 private:
  std::optional<std::string> old_path_;
};

// The commands' own runs, each held to a short limit so that a hung one is not waited out
// for the full bound; counts the detached starts.
class ShortLimits : public velmora::ProcessRunner {
 public:
  explicit ShortLimits(velmora::ProcessRunner& inner) : inner_(inner) {}
  velmora::Expected<std::uint32_t> run_and_wait(const std::string& program,
                                                const std::vector<std::string>& args,
                                                velmora::WaitLimit) override {
    return inner_.run_and_wait(program, args, kLimit);
  }
  velmora::Expected<velmora::CapturedRun> run_and_capture(const std::string& program,
                                                          const std::vector<std::string>& args,
                                                          velmora::WaitLimit) override {
    return inner_.run_and_capture(program, args, kLimit);
  }
  velmora::Outcome start_detached(const std::string& program,
                                  const std::vector<std::string>& args) override {
    ++detached;
    return inner_.start_detached(program, args);
  }
  std::unique_ptr<velmora::PendingCapture> start_capture(const std::string& program,
                                                         const std::vector<std::string>& args,
                                                         velmora::WaitLimit) override {
    return inner_.start_capture(program, args, kLimit);
  }
  int detached = 0;

 private:
  static constexpr std::chrono::milliseconds kLimit{800};
  velmora::ProcessRunner& inner_;
};

TEST_F(SimulatorThroughPlatform, AHungProbeIsNeverTakenForAStoppedDesktop) {
  list_as_running();
  write_text(state_ + "/pgrep.hang", "");
  ShortLimits runs(*runner);
  const auto opened = velmora::open_desktop(runs);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(),
            "Could not check the Velmora desktop: " + velmora::posix::describe_os_error(ETIMEDOUT));
  EXPECT_EQ(runs.detached, 0);
  EXPECT_EQ(without_full_list(log()),
            (std::vector<std::vector<std::string>>{kRunningArgs, kProbeArgs}));
  const auto hung = tracked(state_);
  ASSERT_EQ(hung.size(), 1u);
  EXPECT_TRUE(gone(hung[0]));
  // status keeps reading the same failure as "not running".
  EXPECT_EQ(velmora::status(runs), (velmora::DesktopStatus{true, false}));
}

TEST_F(SimulatorThroughPlatform, HungProbeIsEndedAtTheLimit) {
  write_text(state_ + "/pgrep.hang", "");
  const auto start = Clock::now();
  const auto run = runner->run_and_wait("wsl.exe", kProbeArgs, std::chrono::milliseconds(800));
  ASSERT_FALSE(run);
  EXPECT_LT(Clock::now() - start, 10s);
  const auto hung = tracked(state_);
  ASSERT_EQ(hung.size(), 1u);
  EXPECT_TRUE(gone(hung[0]));
}

TEST_F(SimulatorThroughPlatform, HungListingIsEndedAtTheLimit) {
  write_text(state_ + "/list.hang", "");
  const auto run = runner->run_and_capture("wsl.exe", kListArgs, std::chrono::milliseconds(800));
  ASSERT_FALSE(run);
  const auto hung = tracked(state_);
  ASSERT_EQ(hung.size(), 1u);
  EXPECT_TRUE(gone(hung[0]));
}

TEST_F(SimulatorThroughPlatform, ListingBytesAreUtf16le) {
  write_text(state_ + "/distros", "velmora\nUbuntu-22.04\n");
  const auto run = runner->run_and_capture("wsl.exe", kListArgs, std::chrono::milliseconds(10'000));
  ASSERT_TRUE(run) << run.error();
  std::string expected;
  for (const char c : std::string("velmora\r\nUbuntu-22.04\r\n")) {
    expected += c;
    expected += '\0';
  }
  EXPECT_EQ(run->stdout_bytes, expected);
  EXPECT_EQ(run->exit_code, 0u);
}

// A distribution runs while its desktop (or a launch of it) lives; every run inside one starts it.
TEST_F(SimulatorThroughPlatform, RunningListingNamesWhatRuns) {
  write_text(state_ + "/distros", "Ubuntu\nvelmora\n");
  const auto running_list = [&] {
    const auto run =
        runner->run_and_capture("wsl.exe", kRunningArgs, std::chrono::milliseconds(10'000));
    EXPECT_TRUE(run) << run.error();
    EXPECT_EQ(run ? run->exit_code : 1u, 0u);
    return run ? run->stdout_bytes : "?";
  };
  EXPECT_EQ(running_list(), "");

  ASSERT_TRUE(runner->start_detached("wsl.exe", kLaunchArgs));
  ASSERT_TRUE(await_logged(kLaunchArgs, 1));
  EXPECT_EQ(running_list(), std::string("v\0e\0l\0m\0o\0r\0a\0\r\0\n\0", 18));
  const auto until = Clock::now() + 10s;
  while (Clock::now() < until && running_labwc(state_).empty()) std::this_thread::sleep_for(20ms);
  ASSERT_EQ(running_labwc(state_).size(), 1u);
  EXPECT_EQ(running_list(), std::string("v\0e\0l\0m\0o\0r\0a\0\r\0\n\0", 18));

  const auto stop = runner->run_and_wait("wsl.exe", kStopArgs, std::chrono::milliseconds(10'000));
  ASSERT_TRUE(stop) << stop.error();
  EXPECT_EQ(*stop, 0u);
  EXPECT_EQ(running_list(), "");
  const auto other = runner->run_and_wait("wsl.exe", {"-d", "Ubuntu", "--", "pgrep", "-x", "labwc"},
                                          std::chrono::milliseconds(10'000));
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(*other, 1u);
  EXPECT_EQ(starts(), "velmora\nvelmora\nUbuntu\n");
}

TEST_F(SimulatorThroughPlatform, UnregisteredNameAndUnknownInvocationsFail) {
  const auto unregistered = runner->run_and_capture(
      "wsl.exe", {"-d", "ubuntu", "--", "pgrep", "-x", "labwc"}, std::chrono::milliseconds(10'000));
  ASSERT_TRUE(unregistered) << unregistered.error();
  EXPECT_NE(unregistered->exit_code, 0u);
  EXPECT_NE(unregistered->stderr_bytes, "");

  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--status"},
        {"-l"},
        {"-d", "velmora", "--", "ls"},
        {"-d", "velmora", "--", "pgrep", "-x", "labwc", "extra"},
        {"-d", "velmora", "--", "pgrep -x labwc"}}) {
    const auto run = runner->run_and_capture("wsl.exe", args, std::chrono::milliseconds(10'000));
    ASSERT_TRUE(run) << run.error();
    EXPECT_NE(run->exit_code, 0u);
    EXPECT_NE(run->stderr_bytes, "");
  }
}

TEST_F(SimulatorThroughPlatform, LogLinesAreJsonArraysOfTheArguments) {
  const std::vector<std::string> odd = {"quote\"",
                                        "back\\slash",
                                        "tab\tnew\nline",
                                        "\x01",
                                        "Gr\xc3\xb6\xc3\x9f"
                                        "e",
                                        ""};
  (void)runner->run_and_wait("wsl.exe", odd, std::chrono::milliseconds(10'000));
  EXPECT_EQ(log(), (std::vector<std::vector<std::string>>{odd}));
}

TEST_F(SimulatorThroughPlatform, DetachedLaunchDoesNotHoldOurPipes) {
  // The simulator is started the way open_desktop starts it; a reader of a pipe that we hold
  // (as a test harness reads velmora-invoke's output) must see its end at once.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_TRUE(runner->start_detached("wsl.exe", kLaunchArgs));
  ::close(fds[1]);
  pollfd reader{fds[0], POLLIN, 0};
  EXPECT_EQ(::poll(&reader, 1, 5000), 1);
  ::close(fds[0]);
}

}  // namespace
