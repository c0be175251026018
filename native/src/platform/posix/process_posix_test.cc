// The POSIX run operations with real children.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testkit/files.h"

#include "core/desktop.h"
#include "platform/platform.h"
#include "platform/posix/os_error_posix.h"
#include "testkit/temp_dir.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A ceiling for runs that are expected to end on their own. If a runner hangs, the run comes back
// as a failed expectation after a minute instead of blocking the suite. Tests of the limit itself
// pass shorter values, and std::nullopt stands for an unbounded wait.
constexpr WaitLimit kGenerous = std::chrono::milliseconds(60'000);

// ---- Helpers -----------------------------------------------------------------------------

using testkit::TempDir;

// Writes the file and then sets its mode explicitly with chmod, because the mode a newly created
// file gets from the stream depends on the umask. Lookup tests rely on the exact executable bits:
// 0755 for a candidate, 0644 for a file that must be passed over.
void write_text(const std::string& path, const std::string& text, mode_t mode = 0644) {
  {
    // The inner scope closes the stream, and so flushes it, before chmod and before any child can
    // run the file. On Linux, executing a file that is still open for writing fails with ETXTBSY.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// The interpreter line names /bin/sh by absolute path, so a script made here starts even when a
// test has pointed PATH at a directory without any shell.
void write_script(const std::string& path, const std::string& body) {
  write_text(path, "#!/bin/sh\n" + body + "\n", 0755);
}

using velmora::testkit::read_text;

// Waits (briefly, polling) for a file that a child writes once it is done.
std::optional<std::string> await_file(const std::string& path,
                                      std::chrono::milliseconds limit = 10'000ms) {
  // Existence ends the wait, not completeness. Several scripts therefore write to a .tmp name and
  // mv it into place: the rename makes the finished file appear in one step. On timeout the result
  // is std::nullopt, which callers assert on.
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (::access(path.c_str(), F_OK) == 0) return read_text(path);
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

bool file_exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

// A process is gone when /proc has no entry for it or only a zombie is left.
bool process_gone(pid_t pid) {
  // The stat line has the form "pid (name) state ...". The name may itself contain spaces or
  // parentheses, so the search goes for the last ')' and the state letter sits two characters
  // after it. In "4711 (sleep) Z 1" the parenthesis is at index 11 and the 'Z' at 13.
  const auto stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  const std::size_t paren = stat->rfind(')');
  return paren != std::string::npos && paren + 2 < stat->size() && (*stat)[paren + 2] == 'Z';
}

// Used for grandchildren and detached children, which this process cannot wait for with waitpid.
// Once orphaned they are reaped by whichever process adopts them, at a time the test does not
// control, hence the polling and hence a zombie counting as gone.
bool await_gone(pid_t pid, std::chrono::milliseconds limit = 10'000ms) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (process_gone(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last look after the deadline, so a process that vanished during the final sleep still
  // counts and a limit of zero still checks once.
  return process_gone(pid);
}

// The shell creates the file before it writes the line: wait for the whole line.
pid_t read_pid(const std::string& path) {
  // The trailing newline that echo writes last proves that the number is complete; without that
  // check "47" could be read from a half-written "4711". After ten seconds the result is -1, so
  // callers assert that the pid is above zero before they signal or poll it.
  const auto until = Clock::now() + 10'000ms;
  while (Clock::now() < until) {
    const auto text = read_text(path);
    if (text && !text->empty() && text->back() == '\n') return static_cast<pid_t>(std::stol(*text));
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

// Sets or unsets an environment variable for the scope.
class ScopedVariable {
 public:
  // The old value is copied into a string before setenv runs, since the pointer from getenv may no
  // longer be valid once the environment changes. A null value unsets the variable, which is a
  // different case from setting it to an empty string.
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Restores the difference between unset and empty: without a saved value the variable is removed
  // again. The environment belongs to the whole process, so a change left behind would reach the
  // later tests.
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Changes the working directory of the whole process for the scope. The destructor also runs when
// an ASSERT returns early from the test, so later tests do not inherit the directory. A failed
// chdir is reported as a test failure without throwing.
class ScopedDirectory {
 public:
  explicit ScopedDirectory(const std::string& path) {
    char buffer[PATH_MAX];
    if (::getcwd(buffer, sizeof buffer)) old_ = buffer;
    if (::chdir(path.c_str()) != 0) ADD_FAILURE() << "chdir " << path;
  }
  ~ScopedDirectory() {
    if (::chdir(old_.c_str()) != 0) ADD_FAILURE() << "chdir back to " << old_;
  }

 private:
  std::string old_;
};

std::string executable_directory() {
  char buffer[PATH_MAX] = {};
  // readlink does not terminate its result, so the returned length decides how much of the buffer
  // counts. On failure the length is -1 and the result is an empty string. Otherwise the last
  // component is cut off: "/build/bin/tests" gives "/build/bin".
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  std::string path(buffer, length > 0 ? static_cast<std::size_t>(length) : 0);
  return path.substr(0, path.rfind('/'));
}

// A program name that no other test, and no other run of this suite, uses.
std::string unique_name(const std::string& stem) {
  // The process id separates runs of the suite that overlap, and the counter separates calls
  // within one run: a first call with "lookup" in process 4711 gives "velmora-lookup-4711-1". This
  // matters because some of these files are placed beside the executable, a directory that several
  // runs may share.
  static int counter = 0;
  return "velmora-" + stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// A file placed next to the test executable for the scope.
class FileNextToExecutable {
 public:
  // Fixes the path without creating anything; the test writes the file itself. The destructor's
  // unlink covers early returns from a failed ASSERT, and it merely fails without effect if the
  // test has removed the file already.
  explicit FileNextToExecutable(const std::string& name)
      : path_(executable_directory() + "/" + name) {}
  ~FileNextToExecutable() { ::unlink(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// waitpid gives -1 with ECHILD when this process has no child of any kind. A child still running
// makes it return 0, and an unreaped zombie makes it return that pid, so both count as left over.
// In the zombie case the call also reaps it, so a second call may answer differently.
bool no_children_left() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

// Each test gets its own runner, made without a stop signal, and its own temporary directory. Both
// are fixture members, so they outlive every local of a test body, such as a ScopedDirectory that
// points into the directory.
class PosixProcess : public ::testing::Test {
 protected:
  std::unique_ptr<ProcessRunner> runner = make_system_process_runner();
  TempDir temp;
};

// ---- Exit codes and arguments ------------------------------------------------------------

TEST_F(PosixProcess, ExitCodeOneIsNotAFailure) {
  // An exit code other than zero is a value, not an error: the result holds 1, and the error side
  // is kept for runs that could not start, ran out of time or were stopped. The capture must also
  // still deliver what was written before the exit.
  const auto waited = runner->run_and_wait("sh", {"-c", "exit 1"}, std::nullopt);
  ASSERT_TRUE(waited) << waited.error();
  EXPECT_EQ(*waited, 1u);

  const auto captured =
      runner->run_and_capture("sh", {"-c", "echo out; echo err >&2; exit 1"}, std::nullopt);
  ASSERT_TRUE(captured) << captured.error();
  EXPECT_EQ(captured->exit_code, 1u);
  EXPECT_EQ(captured->stdout_bytes, "out\n");
  EXPECT_EQ(captured->stderr_bytes, "err\n");
}

TEST_F(PosixProcess, ExitCodesPassThrough) {
  // 255 is the largest code a process can hand over through wait, as the status keeps eight bits.
  for (const std::uint32_t code : {0u, 2u, 255u}) {
    const auto waited =
        runner->run_and_wait("sh", {"-c", "exit " + std::to_string(code)}, kGenerous);
    ASSERT_TRUE(waited) << waited.error();
    EXPECT_EQ(*waited, code);
  }
}

// A child killed by a signal has no exit code, so the runner follows the shell's convention:
// SIGKILL is 9 and gives 137, SIGTERM is 15 and gives 143. Both kinds of run must agree on it.
TEST_F(PosixProcess, ChildEndedBySignalReports128PlusSignal) {
  const auto killed = runner->run_and_wait("sh", {"-c", "kill -KILL $$"}, kGenerous);
  ASSERT_TRUE(killed) << killed.error();
  EXPECT_EQ(*killed, 128u + SIGKILL);
  const auto terminated = runner->run_and_capture("sh", {"-c", "kill -TERM $$"}, kGenerous);
  ASSERT_TRUE(terminated) << terminated.error();
  EXPECT_EQ(terminated->exit_code, 128u + SIGTERM);
}

TEST_F(PosixProcess, ArgumentsArriveSeparatelyAndUnchanged) {
  // With sh -c, the first argument after the script becomes $0, so the extra "sh" fills that place
  // and "$@" starts at "a b". printf repeats its format for each argument, and the brackets make
  // the empty one visible as "[]". %s leaves backslashes alone, so a change would come from the
  // runner.
  const auto run = runner->run_and_capture(
      "sh", {"-c", R"(printf '[%s]' "$@")", "sh", "a b", "", "c\"d", "\\e\\", "\ttab"}, kGenerous);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_bytes, "[a b][][c\"d][\\e\\][\ttab]");
}

TEST_F(PosixProcess, ProgramNameIsPassedAsWritten) {
  // /proc/<pid>/cmdline separates arguments with NUL bytes; tr turns these into newlines and head
  // keeps the first, which is argv[0]. It must be "sh" and not the path that the lookup found. $$
  // stays the shell's own pid inside the pipeline.
  const auto run = runner->run_and_capture(
      "sh", {"-c", R"(tr '\0' '\n' < /proc/$$/cmdline | head -n 1)"}, kGenerous);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_bytes, "sh\n");
}

// The exit code and the elapsed time together show that the call really waited: an early return
// would miss the 4 or come back in under 200 ms.
TEST_F(PosixProcess, UnboundedWaitWaitsForTheChild) {
  const auto start = Clock::now();
  const auto run = runner->run_and_wait("sh", {"-c", "sleep 0.2; exit 4"}, std::nullopt);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(*run, 4u);
  EXPECT_GE(Clock::now() - start, 200ms);
}

TEST_F(PosixProcess, ChildWithinItsLimitReturnsNormally) {
  const auto run = runner->run_and_capture("sh", {"-c", "sleep 0.1; echo late"}, 20'000ms);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 0u);
  EXPECT_EQ(run->stdout_bytes, "late\n");
}

// ---- Both pipes at once ------------------------------------------------------------------

TEST_F(PosixProcess, MoreThanOneMebibyteOnEachPipeDoesNotDeadlock) {
  // Far above what a Linux pipe holds by default (64 KiB), so the child blocks unless the runner
  // drains both pipes while it runs.
  constexpr std::size_t kBytes = 3 * 1024 * 1024 / 2;  // 1.5 MiB on each pipe
  const std::string n = std::to_string(kBytes);
  // Standard error first: a reader that waits for standard output's end first would hang.
  const std::string script = "head -c " + n + " /dev/zero | tr '\\0' e >&2; head -c " + n +
                             " /dev/zero | tr '\\0' o; exit 7";
  const auto run = runner->run_and_capture("sh", {"-c", script}, kGenerous);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, 7u);
  // Sizes are asserted first, so that a short read fails with two numbers rather than a
  // megabyte-long text difference.
  ASSERT_EQ(run->stdout_bytes.size(), kBytes);
  ASSERT_EQ(run->stderr_bytes.size(), kBytes);
  EXPECT_EQ(run->stdout_bytes, std::string(kBytes, 'o'));
  EXPECT_EQ(run->stderr_bytes, std::string(kBytes, 'e'));
}

TEST_F(PosixProcess, InterleavedLargeOutputOnBothPipes) {
  // Two writers at once, each well past a pipe's buffer.
  const std::string script =
      "head -c 2000000 /dev/zero | tr '\\0' o & head -c 2000000 /dev/zero | tr '\\0' e >&2; wait";
  const auto run = runner->run_and_capture("sh", {"-c", script}, kGenerous);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_bytes, std::string(2000000, 'o'));
  EXPECT_EQ(run->stderr_bytes, std::string(2000000, 'e'));
}

TEST_F(PosixProcess, BinaryOutputIsKeptAsBytes) {
  // The output holds a NUL, a CR LF pair and a byte that is not valid UTF-8. The expected string
  // needs its explicit length of 6, since the constructor without it would stop at the NUL after
  // "v". Line endings must not be translated.
  const auto run = runner->run_and_capture("sh", {"-c", R"(printf 'v\000e\r\n\377')"}, kGenerous);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_bytes, std::string("v\0e\r\n\xff", 6));
  EXPECT_EQ(run->stderr_bytes, "");
}

// ---- Not found and other start failures --------------------------------------------------

TEST_F(PosixProcess, MissingProgramIsNotFoundAndStartsNothing) {
  // The failure has to be the same for all three operations. The final check shows that no forked
  // process is left behind as a zombie by a start that failed.
  const std::string name = unique_name("missing");
  const auto waited = runner->run_and_wait(name, {}, kGenerous);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), kProgramNotFound);
  const auto captured = runner->run_and_capture(name, {"-l", "-q"}, kGenerous);
  ASSERT_FALSE(captured);
  EXPECT_EQ(captured.error(), kProgramNotFound);
  const auto detached = runner->start_detached(name, {});
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error(), kProgramNotFound);
  EXPECT_TRUE(no_children_left());
}

TEST_F(PosixProcess, EmptyProgramNameIsNotFound) {
  const auto waited = runner->run_and_wait("", {}, kGenerous);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), kProgramNotFound);
}

// A slash in the name turns the lookup off. A missing file then yields the system's own
// description with its number, here ENOENT, which is 2 on Linux.
TEST_F(PosixProcess, NameWithASlashIsUsedAsItStands) {
  const auto run = runner->run_and_wait("/bin/sh", {"-c", "exit 5"}, kGenerous);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(*run, 5u);

  const auto missing = runner->run_and_wait(temp / "nothing-here", {}, kGenerous);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

TEST_F(PosixProcess, ExecFailureCarriesTheSystemDescription) {
  // Executable bits but no program inside: the kernel refuses it.
  const std::string bogus = temp / "bogus";
  // The file has no "#!" line, so exec fails with ENOEXEC. execvp and shells answer that error by
  // feeding the file to /bin/sh; the test requires that this does not happen and that the error
  // comes back to the caller, also from a detached start.
  write_text(bogus, "this is not a program\n", 0755);
  const std::string expected =
      std::string(std::strerror(ENOEXEC)) + " (os error " + std::to_string(ENOEXEC) + ")";
  const auto waited = runner->run_and_wait(bogus, {}, kGenerous);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), expected);
  const auto captured = runner->run_and_capture(bogus, {}, kGenerous);
  ASSERT_FALSE(captured);
  EXPECT_EQ(captured.error(), expected);
  const auto detached = runner->start_detached(bogus, {});
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error(), expected);
  EXPECT_TRUE(no_children_left());
}

// ---- The wait limit ----------------------------------------------------------------------

TEST_F(PosixProcess, ExpiredLimitEndsTheChildAndFails) {
  const std::string pid_file = temp / "pid";
  const auto start = Clock::now();
  // "exec sleep" replaces the shell but keeps its pid, so the number in the file is that of the
  // process the limit has to end. The sleep of 30 s lies well above the 10 s bound, so a runner
  // that waits for the natural end is caught.
  const auto run =
      runner->run_and_wait("sh", {"-c", "echo $$ > '" + pid_file + "'; exec sleep 30"}, 1000ms);
  const auto took = Clock::now() - start;
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), posix::describe_os_error(ETIMEDOUT));
  EXPECT_GE(took, 1000ms);
  EXPECT_LT(took, 10s);
  const pid_t child = read_pid(pid_file);
  ASSERT_GT(child, 0);
  // Reaped by the run: the pid no longer exists at all.
  EXPECT_EQ(::kill(child, 0), -1);
  EXPECT_EQ(errno, ESRCH);
  EXPECT_TRUE(no_children_left());
}

TEST_F(PosixProcess, ExpiredLimitOnCaptureEndsTheChildsOwnChildrenToo) {
  const std::string pid_file = temp / "pid";
  const auto start = Clock::now();
  // The grandchild holds both pipes open; the child waits for it.
  const auto run = runner->run_and_capture(
      "sh", {"-c", "echo partial; sleep 30 & echo $! > '" + pid_file + "'; wait"}, 1000ms);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), posix::describe_os_error(ETIMEDOUT));
  EXPECT_LT(Clock::now() - start, 10s);
  const pid_t grandchild = read_pid(pid_file);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(await_gone(grandchild));
  EXPECT_TRUE(no_children_left());
}

// ---- The limit of the desktop's checks --------------------------------------------------

// Keeps the limit each run asks for and hands the real runner a short one instead, so that a
// child that never ends is given up on at once, as the asked-for limit would give it up later.
class ShortenedWaits final : public ProcessRunner {
 public:
  // The real runner is held by reference and must outlive this object. Detached starts have no
  // limit, so they pass straight through and leave no entry in the record.
  explicit ShortenedWaits(ProcessRunner& real) : real_(real) {}

  std::vector<WaitLimit> asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
  }

  Expected<std::uint32_t> run_and_wait(const std::string& program,
                                       const std::vector<std::string>& args,
                                       WaitLimit limit) override {
    return real_.run_and_wait(program, args, shortened(limit));
  }
  Expected<CapturedRun> run_and_capture(const std::string& program,
                                        const std::vector<std::string>& args,
                                        WaitLimit limit) override {
    return real_.run_and_capture(program, args, shortened(limit));
  }
  Outcome start_detached(const std::string& program,
                         const std::vector<std::string>& args) override {
    return real_.start_detached(program, args);
  }
  std::unique_ptr<PendingCapture> start_capture(const std::string& program,
                                                const std::vector<std::string>& args,
                                                WaitLimit limit) override {
    return real_.start_capture(program, args, shortened(limit));
  }

 private:
  // An unbounded wait is shortened too: it shows as nothing asked, not as a hanging test.
  WaitLimit shortened(WaitLimit limit) {
    // The lock covers the record alone and is released on return, before the real run begins, so
    // runs from several threads do not wait for one another.
    std::lock_guard lock(mutex_);
    asked_.push_back(limit);
    return std::chrono::milliseconds(200);
  }

  ProcessRunner& real_;
  mutable std::mutex mutex_;
  std::vector<WaitLimit> asked_;
};

// A wsl.exe that never answers holds each check for 30 s and no longer: a hung WSL must not
// hold the window for good, while a slow start of the WSL machine still gets its time.
TEST_F(PosixProcess, ADesktopCheckGivesUpOnAWslThatNeverAnswersAfterThirtySeconds) {
  const std::string bin = temp / "bin";
  ASSERT_EQ(::mkdir(bin.c_str(), 0755), 0);
  // The fake wsl.exe comes first on PATH, while /usr/bin and /bin stay on it because the script
  // still has to find sleep. With exec, the process that the limit ends is the sleep itself.
  write_script(bin + "/wsl.exe", "exec sleep 600");
  ScopedVariable path("PATH", (bin + ":/usr/bin:/bin").c_str());
  ShortenedWaits waits(*runner);
  const std::string timed_out = posix::describe_os_error(ETIMEDOUT);

  // Each call meets the same timeout but reports it in its own way: status carries the text in its
  // result, open_desktop fails with the text behind a prefix, and close_desktop still returns a
  // status and no error.
  EXPECT_EQ(status(waits), (DesktopStatus{false, false, timed_out}));
  const auto opened = open_desktop(waits);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), std::string(kCouldNotCheckPrefix) + timed_out);
  EXPECT_EQ(close_desktop(waits), (DesktopStatus{true, false}));

  // The recorded limits are the ones the desktop code asked for, before they were cut to 200 ms.
  // That is how a rule of 30 s is checked in a test that takes about a second.
  const std::vector<WaitLimit> asked = waits.asked();
  EXPECT_GE(asked.size(), 4u);  // two listings, one each for open and close
  for (const WaitLimit& limit : asked) {
    ASSERT_TRUE(limit.has_value()) << "a wait without a limit";
    EXPECT_EQ(*limit, std::chrono::milliseconds(30'000));
  }
  EXPECT_TRUE(no_children_left());
}

// ---- A child that exits while something it started keeps a pipe --------------------------

// As a wsl.exe that prints its listing and leaves a process of its own holding the stream.
TEST_F(PosixProcess, ChildThatExitsWhileAGrandchildHoldsAPipeAnswersAfterTheGraceWithItsOutput) {
  struct Case {
    const char* held;
    const char* redirect;  // which of the grandchild's streams stay on our pipes
  };
  // The redirection applies to the background sleep: "2>/dev/null" leaves it holding standard
  // output alone, ">/dev/null" standard error alone, and an empty one both. Each case must end the
  // same way, so the runner may not watch just one of the pipes for its end.
  for (const Case& c :
       {Case{"both", ""}, Case{"stdout", "2>/dev/null"}, Case{"stderr", ">/dev/null"}}) {
    SCOPED_TRACE(c.held);
    const std::string pid_file = temp / (std::string("pid-") + c.held);
    const auto start = Clock::now();
    // The shell exits with 3 at once while the sleep keeps a pipe open, so end of file does not
    // come by itself. The run has to answer with the child's exit code and the output read so far,
    // long before the 30 s limit and without a timeout error.
    const auto run = runner->run_and_capture(
        "sh",
        {"-c", "printf 'velmora\\r\\n'; printf 'note' >&2; sleep 30 " + std::string(c.redirect) +
                   " & echo $! > '" + pid_file + "'; exit 3"},
        std::chrono::milliseconds(30'000));
    const auto took = Clock::now() - start;
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->exit_code, 3u);
    EXPECT_EQ(run->stdout_bytes, "velmora\r\n");
    EXPECT_EQ(run->stderr_bytes, "note");
    // The grace is meant to be 2 s: long enough for the rest of a listing, short beside the
    // run's limit. The margin is the shell's own time.
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 3500ms);
    const pid_t grandchild = read_pid(pid_file);
    ASSERT_GT(grandchild, 0);
    // The sleep would last 30 s and the poll gives up after 10 s, so it passes because the run
    // ended what was left of the child's group, not because the sleep ran out.
    EXPECT_TRUE(await_gone(grandchild));
    EXPECT_TRUE(no_children_left());
  }
}

TEST_F(PosixProcess, GraceNeverOutlastsTheRunsOwnLimit) {
  const auto start = Clock::now();
  // The shell is done at once and the sleep holds the pipes, so the runner is in its grace period
  // when the 500 ms limit arrives. The limit cuts the grace short, yet the result is a success
  // with its output, because the child itself had finished in time.
  const auto run = runner->run_and_capture("sh", {"-c", "echo early; sleep 30 &"}, 500ms);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_bytes, "early\n");
  EXPECT_LT(Clock::now() - start, kExitGrace);
}

TEST_F(PosixProcess, ChildThatKeepsWritingAfterItsOwnExitIsReadToTheEnd) {
  // Within the grace, the rest of the output still counts.
  const auto run = runner->run_and_capture("sh", {"-c", "(sleep 0.3; echo late) & echo early"},
                                           std::chrono::milliseconds(30'000));
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_bytes, "early\nlate\n");
}

// ---- Captures started side by side ------------------------------------------------------

// Each child marks that it runs and waits (a few seconds at most) for the other's mark: run
// one after the other, neither would see the other.
TEST_F(PosixProcess, StartedCapturesRunSideBySideAndAnswerInAnyOrder) {
  // For meets("a", "b") the child creates the file a, looks for b up to 500 times with 10 ms
  // between looks, and prints "a met b" only if b turned up. Its own name goes to standard error
  // in either case, which also shows that the two captures do not mix their streams.
  const auto meets = [&](const std::string& mine, const std::string& other) {
    const std::string me = temp / mine;
    const std::string them = temp / other;
    return std::vector<std::string>{
        "-c", "touch '" + me + "'; i=0; while [ ! -e '" + them + "' ] && [ $i -lt 500 ]; do " +
                  "sleep 0.01; i=$((i+1)); done; [ -e '" + them + "' ] && echo " + mine + " met " +
                  other + "; echo " + mine + " >&2"};
  };
  // Both must be started before either is waited for. The answers are then taken in reverse order,
  // which must not block: the first child has to make progress while the second is being waited
  // for.
  auto first = runner->start_capture("sh", meets("a", "b"), kGenerous);
  auto second = runner->start_capture("sh", meets("b", "a"), kGenerous);
  const auto b = second->wait();
  const auto a = first->wait();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(a->stdout_bytes, "a met b\n");
  EXPECT_EQ(a->stderr_bytes, "a\n");
  EXPECT_EQ(b->stdout_bytes, "b met a\n");
  EXPECT_EQ(b->exit_code, 0u);
  EXPECT_TRUE(no_children_left());
}

TEST_F(PosixProcess, AStartedCaptureLetGoUnansweredEndsItsChildAndWhatItStarted) {
  const std::string pids = temp / "pids";
  {
    // The braces end the life of the pending capture without a call to wait(), so its destructor
    // has to do the clean-up. await_file first makes sure that both processes exist; otherwise the
    // capture might be dropped before there was a grandchild to end.
    auto pending = runner->start_capture("sh",
                                         {"-c", "sleep 60 & echo $$ $! > '" + pids + ".tmp'; mv '" +
                                                    pids + ".tmp' '" + pids + "'; wait"},
                                         kGenerous);
    ASSERT_TRUE(await_file(pids));
  }
  std::istringstream both(read_text(pids).value_or(""));
  pid_t child = -1;
  pid_t grandchild = -1;
  both >> child >> grandchild;
  ASSERT_GT(child, 0);
  ASSERT_GT(grandchild, 0);
  // Reaped when let go: the pid no longer exists at all.
  EXPECT_EQ(::kill(child, 0), -1);
  EXPECT_TRUE(await_gone(grandchild));
  EXPECT_TRUE(no_children_left());
}

TEST_F(PosixProcess, AStartedCaptureAnswersOnceAndAFailedStartAnswersItsFailure) {
  auto pending = runner->start_capture("sh", {"-c", "echo once"}, kGenerous);
  const auto answer = pending->wait();
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->stdout_bytes, "once\n");
  // The answer is handed out once; asking again gives an error and neither blocks nor repeats the
  // output.
  const auto again = pending->wait();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), kAlreadyAnswered);

  // start_capture has no error result of its own. A failed start still gives a usable object, and
  // the failure comes out of its wait().
  auto missing = runner->start_capture(unique_name("missing"), {}, kGenerous);
  const auto failed = missing->wait();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), kProgramNotFound);
  EXPECT_TRUE(no_children_left());
}

// ---- Stopping ----------------------------------------------------------------------------

class StoppedRuns : public PosixProcess {
 protected:
  // Declared before the runner on purpose: members are initialised in order of declaration, and
  // the runner is made from this signal.
  std::shared_ptr<StopSignal> stop = std::make_shared<StopSignal>();
  std::unique_ptr<ProcessRunner> stoppable = make_system_process_runner(stop);
};

TEST_F(StoppedRuns, AStopEndsTheRunUnderWayAndItsGroupAtOnce) {
  // started: a stop that comes before the answer is asked for.
  enum class Op { wait, capture, started };
  for (const Op op : {Op::wait, Op::capture, Op::started}) {
    const char* name = op == Op::wait ? "wait" : op == Op::capture ? "capture" : "started";
    SCOPED_TRACE(name);
    // Each case takes a new signal and a new runner, because the previous case has stopped its own
    // and a stopped runner refuses to start anything.
    stop = std::make_shared<StopSignal>();
    stoppable = make_system_process_runner(stop);
    const std::string pid_file = temp / (std::string(name) + "-pid");
    const std::vector<std::string> args = {"-c", "sleep 60 & echo $! > '" + pid_file +
                                                     ".tmp'; mv '" + pid_file + ".tmp' '" +
                                                     pid_file + "'; wait"};
    // The stop comes once the pid file shows that the grandchild exists. If it never appears,
    // read_pid gives up after ten seconds and the stop is sent anyway, so the unbounded runs below
    // cannot hang on a failed start. The thread uses locals by reference and is joined before they
    // go.
    std::thread stopper([&] {
      read_pid(pid_file);
      stop->stop();
    });
    const auto start = Clock::now();
    std::string error;
    if (op == Op::wait) {
      error = stoppable->run_and_wait("sh", args, std::nullopt).error();
    } else if (op == Op::capture) {
      error = stoppable->run_and_capture("sh", args, std::nullopt).error();
    } else {
      // The loop holds back wait() until the stop has been given, so this case covers a capture
      // that was already stopped when its answer was requested.
      auto pending = stoppable->start_capture("sh", args, std::nullopt);
      while (!stop->stopped()) std::this_thread::sleep_for(10ms);
      error = pending->wait().error();
    }
    stopper.join();
    EXPECT_EQ(error, kRunStopped);
    EXPECT_LT(Clock::now() - start, 10s);
    const pid_t grandchild = read_pid(pid_file);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(await_gone(grandchild, 2s));
    EXPECT_TRUE(no_children_left());
  }
}

TEST_F(StoppedRuns, AStoppedRunnerStartsNothingMore) {
  stop->stop();
  const std::string marker = temp / "started";
  const std::vector<std::string> args = {"-c", "touch '" + marker + "'"};
  const auto waited = stoppable->run_and_wait("sh", args, kGenerous);
  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error(), kRunStopped);
  const auto captured = stoppable->run_and_capture("sh", args, kGenerous);
  ASSERT_FALSE(captured);
  EXPECT_EQ(captured.error(), kRunStopped);
  const auto detached = stoppable->start_detached("sh", args);
  ASSERT_FALSE(detached);
  EXPECT_EQ(detached.error(), kRunStopped);
  const auto started = stoppable->start_capture("sh", args, kGenerous)->wait();
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), kRunStopped);
  // Gives a child started by mistake time to leave its mark. This matters most for the detached
  // start, whose child would not show up in no_children_left.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(file_exists(marker));
  EXPECT_TRUE(no_children_left());
}

// ---- Standard streams and descriptors ----------------------------------------------------

TEST_F(PosixProcess, StandardInputIsTheNullDevice) {
  const auto start = Clock::now();
  // On the null device cat meets end of file at once. Had the child inherited the test's standard
  // input, cat could block on a terminal until the limit.
  const auto run = runner->run_and_capture("sh", {"-c", "cat; echo end"}, kGenerous);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_bytes, "end\n");
  EXPECT_LT(Clock::now() - start, 10s);

  const auto links = runner->run_and_capture("readlink", {"/proc/self/fd/0"}, kGenerous);
  ASSERT_TRUE(links) << links.error();
  EXPECT_EQ(links->stdout_bytes, "/dev/null\n");
}

TEST_F(PosixProcess, RunAndWaitPutsEveryStreamOnTheNullDevice) {
  // run_and_wait returns no output, so the script reports through its exit code: 10, 11 or 12
  // names the stream that is not on /dev/null. It inspects /proc/$$ because inside $(...) the
  // standard output of readlink is a pipe, while the shell's own is not.
  const auto run = runner->run_and_wait(
      "sh",
      {"-c",
       R"sh(for fd in 0 1 2; do [ "$(readlink /proc/$$/fd/$fd)" = /dev/null ] || exit 1$fd; done)sh"},
      kGenerous);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(*run, 0u);
}

TEST_F(PosixProcess, ChildrenGetOnlyTheStandardStreams) {
  // A descriptor of ours that is not close-on-exec must not reach the child either.
  int leaky[2];
  // pipe() creates descriptors without the close-on-exec flag, so exec alone would pass them on.
  // They stay open until the run is over, and so exist at the moment the child is started.
  ASSERT_EQ(::pipe(leaky), 0);
  const auto run = runner->run_and_capture("sh", {"-c", "ls /proc/$$/fd"}, kGenerous);
  ::close(leaky[0]);
  ::close(leaky[1]);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_bytes, "0\n1\n2\n");
}

TEST_F(PosixProcess, ChildHasItsOwnProcessGroup) {
  // The "=" after pgid suppresses the heading, so the output is two numbers. A process that leads
  // its own group has a group id equal to its pid. A signal to that group reaches what the child
  // started as well, but not the test process. Without ps just one number arrives and the test is
  // skipped.
  const auto run = runner->run_and_capture("sh", {"-c", "ps -o pgid= -p $$; echo $$"}, kGenerous);
  ASSERT_TRUE(run) << run.error();
  std::istringstream lines(run->stdout_bytes);
  long group = 0;
  long pid = 0;
  if (!(lines >> group >> pid)) GTEST_SKIP() << "ps is not available: " << run->stderr_bytes;
  EXPECT_EQ(group, pid);
}

// ---- Lookup ------------------------------------------------------------------------------

TEST_F(PosixProcess, ExecutableDirectoryWinsOverPath) {
  const std::string name = unique_name("lookup");
  FileNextToExecutable own(name);
  write_script(own.path(), "echo own");
  ::mkdir((temp / "a").c_str(), 0755);
  write_script(temp / "a/" + name, "echo path");
  // PATH holds nothing but the directory a. The scripts still work, since /bin/sh is named
  // absolutely and echo is built into the shell.
  ScopedVariable path("PATH", (temp / "a").c_str());

  auto run = runner->run_and_capture(name, {}, kGenerous);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_bytes, "own\n");

  ::unlink(own.path().c_str());
  // With the own copy removed, the same runner must now find the other one, so the result of an
  // earlier lookup may not be reused.
  run = runner->run_and_capture(name, {}, kGenerous);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_bytes, "path\n");
}

TEST_F(PosixProcess, PathEntriesAreSearchedInOrder) {
  const std::string name = unique_name("order");
  for (const char* dir : {"a", "b", "c"}) {
    ::mkdir((temp / dir).c_str(), 0755);
    write_script(temp / dir + "/" + name, std::string("echo ") + dir);
  }
  {
    // The order b, a, c is neither alphabetical nor the order of creation, so a match on "b" can
    // come only from the order in PATH. The division binds tighter than the plus, which makes this
    // three full paths joined by colons.
    ScopedVariable path("PATH", (temp / "b:" + temp / "a:" + temp / "c").c_str());
    const auto run = runner->run_and_capture(name, {}, kGenerous);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->stdout_bytes, "b\n");
  }
  {
    // An entry that ends in a slash must work like any other.
    ScopedVariable path("PATH", (temp / "c/:" + temp / "b").c_str());
    const auto run = runner->run_and_capture(name, {}, kGenerous);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->stdout_bytes, "c\n");
  }
}

TEST_F(PosixProcess, CurrentDirectoryIsNeverSearched) {
  const std::string name = unique_name("cwd");
  write_script(temp / name, "echo here");
  ::mkdir((temp / "empty").c_str(), 0755);
  // The script lies in the directory the process now stands in, so any lookup that falls back to
  // the current directory would find it and the run would succeed.
  ScopedDirectory inside(temp.path());
  // Empty entries and "." mean the current directory to a shell; here they are skipped.
  for (const std::string& value :
       {std::string(""), std::string(":"), std::string("::"), std::string("."), std::string("./"),
        ":" + temp / "empty" + ":", temp / "empty" + "::."}) {
    ScopedVariable path("PATH", value.c_str());
    const auto run = runner->run_and_wait(name, {}, kGenerous);
    ASSERT_FALSE(run) << "PATH=" << value;
    EXPECT_EQ(run.error(), kProgramNotFound) << "PATH=" << value;
  }
  // An unset variable is a case of its own: POSIX leaves its meaning to the system, and the runner
  // must not reach the current directory through some default.
  ScopedVariable unset("PATH", nullptr);
  const auto run = runner->run_and_wait(name, {}, kGenerous);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), kProgramNotFound);
  EXPECT_TRUE(no_children_left());
}

TEST_F(PosixProcess, EmptyPathEntriesAreSkipped) {
  const std::string name = unique_name("empty-entries");
  ::mkdir((temp / "a").c_str(), 0755);
  write_script(temp / "a/" + name, "echo found");
  // The counterpart to the test above: empty entries before and after a real one are passed over
  // without ending the search or hiding the real directory.
  ScopedVariable path("PATH", ("::" + temp / "a" + ":").c_str());
  const auto run = runner->run_and_capture(name, {}, kGenerous);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_bytes, "found\n");
}

TEST_F(PosixProcess, OnlyExecutableRegularFilesCount) {
  const std::string name = unique_name("candidates");
  // Both decoys come before the real script. The one in plain lacks executable bits. The one in
  // folder is a directory with mode 0755, whose executable bits would satisfy a check of
  // permissions alone, so the file type has to be looked at too.
  for (const char* dir : {"plain", "folder", "real"}) ::mkdir((temp / dir).c_str(), 0755);
  write_text(temp / "plain/" + name, "#!/bin/sh\necho plain\n", 0644);
  ::mkdir((temp / "folder/" + name).c_str(), 0755);
  write_script(temp / "real/" + name, "echo real");
  ScopedVariable path("PATH", (temp / "plain:" + temp / "folder:" + temp / "real").c_str());
  const auto run = runner->run_and_capture(name, {}, kGenerous);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->stdout_bytes, "real\n");
}

// ---- Detached children -------------------------------------------------------------------

TEST_F(PosixProcess, DetachedChildOutlivesTheCallAndLeavesNoZombie) {
  const std::string done = temp / "done";
  const std::string ids = temp / "ids";
  const auto start = Clock::now();
  // The child sleeps for a second, so a return within 900 ms, with the second file still absent,
  // shows that the call did not wait for it.
  const auto started = runner->start_detached(
      "sh", {"-c", "echo $$ $PPID > '" + ids + "'; sleep 1; echo finished > '" + done + "'"});
  ASSERT_TRUE(started) << started.error();
  EXPECT_LT(Clock::now() - start, 900ms);
  EXPECT_FALSE(file_exists(done));
  // Nothing of it is ours to reap, neither now nor after it ended.
  EXPECT_TRUE(no_children_left());

  const auto id_text = await_file(ids);
  ASSERT_TRUE(id_text);
  std::istringstream id_stream(*id_text);
  long child = 0;
  long parent = 0;
  id_stream >> child >> parent;
  // The child's parent is not this process. That is why waitpid finds nothing here and why the
  // caller never has to reap a detached child.
  EXPECT_NE(parent, static_cast<long>(::getpid()));

  const auto finished = await_file(done);
  ASSERT_TRUE(finished) << "the detached child did not finish its work";
  EXPECT_EQ(*finished, "finished\n");
  EXPECT_TRUE(await_gone(static_cast<pid_t>(child)));
  EXPECT_TRUE(no_children_left());
}

TEST_F(PosixProcess, DetachedStartSucceedsEvenIfTheChildFailsAMomentLater) {
  // A detached start reports whether the program could be started, not how it ended. The exit code
  // 3 is therefore lost, unlike a failed exec, which does come back as an error.
  const auto started = runner->start_detached("sh", {"-c", "exit 3"});
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(no_children_left());
}

TEST_F(PosixProcess, DetachedChildGetsNullDevicesAndNoOtherDescriptor) {
  int leaky[2];
  ASSERT_EQ(::pipe(leaky), 0);
  // The bare file is created last, after the .links and .fds files are complete, so waiting for it
  // is enough before reading the other two.
  const std::string out = temp / "out";
  const auto started = runner->start_detached(
      // Through pipelines, so that the shell itself never redirects its own descriptors.
      "sh", {"-c", "readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2 | cat > '" + out +
                       ".links'; ls /proc/$$/fd | cat > '" + out + ".fds'; : > '" + out + "'"});
  ::close(leaky[0]);
  ::close(leaky[1]);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(await_file(out));
  EXPECT_EQ(read_text(out + ".links"), "/dev/null\n/dev/null\n/dev/null\n");
  EXPECT_EQ(read_text(out + ".fds"), "0\n1\n2\n");
}

TEST_F(PosixProcess, DetachedChildDoesNotHoldTheCallersPipes) {
  // A reader of our output must see its end although the detached child still runs.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string pid_file = temp / "pid";
  const auto started =
      runner->start_detached("sh", {"-c", "echo $$ > '" + pid_file + "'; exec sleep 20"});
  ASSERT_TRUE(started) << started.error();
  // Waiting for the pid proves that the detached shell is running before our write end is closed.
  // From then on the child would be the one holder that could keep the pipe open.
  const pid_t child = read_pid(pid_file);
  ::close(fds[1]);
  pollfd reader{fds[0], POLLIN, 0};
  // Once no write end is left, poll reports the hang-up and returns 1, and the read below gives 0
  // for end of file. If the child still held one, poll would return 0 after five seconds, well
  // within the child's 20 s sleep.
  ASSERT_EQ(::poll(&reader, 1, 5000), 1) << "the pipe stayed open";
  char byte;
  EXPECT_EQ(::read(fds[0], &byte, 1), 0);
  ::close(fds[0]);
  ASSERT_GT(child, 0);
  ::kill(child, SIGKILL);
  EXPECT_TRUE(await_gone(child));
}

TEST_F(PosixProcess, DetachedChildRunsInItsOwnSession) {
  const std::string out = temp / "sid";
  // ps writes the session id and echo adds the shell's pid; the rename then makes both lines
  // appear together. The session must differ from ours, so that the child is detached from the
  // caller's terminal session.
  const auto started =
      runner->start_detached("sh", {"-c", "ps -o sid= -p $$ > '" + out + ".tmp'; echo $$ >> '" +
                                              out + ".tmp'; mv '" + out + ".tmp' '" + out + "'"});
  ASSERT_TRUE(started) << started.error();
  const auto text = await_file(out);
  ASSERT_TRUE(text);
  std::istringstream values(*text);
  long session = 0;
  long pid = 0;
  if (!(values >> session >> pid)) GTEST_SKIP() << "ps is not available";
  EXPECT_NE(session, static_cast<long>(::getsid(0)));
  EXPECT_NE(session, pid);  // not a session leader: it can never take a terminal
}

}  // namespace
}  // namespace velmora
