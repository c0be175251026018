// Process creation on POSIX, behind the interface that the Win32 layer implements with
// CreateProcessW.
//
// - Lookup: the rule of platform/process.h, with /proc/self/exe naming the executable.
// - The child gets the program's environment and current directory unchanged, argv[0] as the
//   caller wrote the name, the null device on every standard stream that is not captured, no
//   other descriptor of ours, default signal dispositions and an empty signal mask.
// - run_and_wait and run_and_capture put the child in a process group of its own, so that a
//   run whose WaitLimit expires can end the child together with anything it started: the
//   group gets SIGKILL, the child is reaped, and the run fails with the description of
//   ETIMEDOUT. Without a limit the runs wait however long it takes. The runner's stop ends a
//   run the same way, failing with kRunStopped.
// - A captured run whose child has exited reads on for kExitGrace while something of the
//   child's keeps a pipe open, then ends the group and keeps what it read. The child is
//   reaped only after that, so its pid still names the group when the group is signalled.
// - A captured stream that passes kCaptureLimit ends the run the same way, failing with
//   kOutputTooLarge.
// - start_capture spawns the child and hands back the pipes' read ends; the pipes are read
//   only once the answer is asked for, so a child with more to say than a pipe holds waits
//   until then. Let go unanswered, the run ends the child's group and reaps the child.
// - Exit codes: a child that exits reports its status (0-255); a child ended by signal N
//   reports 128+N, as shells do.
// - start_detached forks twice: the intermediate process starts a new session, forks the real
//   child and exits at once, and is reaped here, so the child is never ours to reap and no
//   zombie is left. A close-on-exec pipe carries an exec failure back; the call returns once
//   the child has replaced itself with the program (or failed to).
// - Failures are described as strerror's text, one blank and "(os error N)".

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/deadline.h"
#include "base/stop_signal.h"
#include "platform/posix/descriptor_posix.h"
#include "platform/posix/os_error_posix.h"
#include "platform/process.h"

extern char** environ;

namespace velmora {
namespace {

Failure os_failure(int code) {
  return Failure{posix::describe_os_error(code)};
}

// An owned file descriptor.
using posix::Fd;

// Keeps our descriptors off 0, 1 and 2 (a parent may have closed its standard streams), so
// that moving one onto a standard stream in the child always goes through a real dup2,
// which clears close-on-exec.
Expected<Fd> above_standard(Fd fd) {
  if (fd.get() > 2) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return os_failure(errno);
  return Fd(moved);
}

Expected<Fd> open_null(int flags) {
  int fd;
  do {
    fd = ::open("/dev/null", flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return os_failure(errno);
  return above_standard(Fd(fd));
}

// Standard input on the null device for reading, output and error on it for writing.
struct NullDevices {
  Fd in;
  Fd out;
};

Expected<NullDevices> open_null_devices() {
  auto in = open_null(O_RDONLY);
  if (!in) return Failure{in.error()};
  auto out = open_null(O_WRONLY);
  if (!out) return Failure{out.error()};
  return NullDevices{std::move(in).value(), std::move(out).value()};
}

struct Pipe {
  Fd read_end;
  Fd write_end;
};

Expected<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return os_failure(errno);
  Fd read_end(fds[0]);
  Fd write_end(fds[1]);
  auto high_read = above_standard(std::move(read_end));
  if (!high_read) return Failure{high_read.error()};
  auto high_write = above_standard(std::move(write_end));
  if (!high_write) return Failure{high_write.error()};
  return Pipe{std::move(high_read).value(), std::move(high_write).value()};
}

// ---- Lookup ------------------------------------------------------------------------------

bool is_executable_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> executable_directory() {
  std::string buffer(PATH_MAX, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(length));
  const std::size_t slash = buffer.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return slash == 0 ? std::string("/") : buffer.substr(0, slash);
}

std::string joined(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '/') return directory + name;
  return directory + "/" + name;
}

std::optional<std::string> locate(const std::string& program) {
  if (program.empty()) return std::nullopt;
  if (program.find('/') != std::string::npos) return program;

  if (const auto own = executable_directory()) {
    std::string candidate = joined(*own, program);
    if (is_executable_file(candidate)) return candidate;
  }
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  const std::string entries(path);
  std::size_t start = 0;
  while (start <= entries.size()) {
    std::size_t end = entries.find(':', start);
    if (end == std::string::npos) end = entries.size();
    const std::string entry = entries.substr(start, end - start);
    if (!entry.empty() && entry.front() == '/') {
      std::string candidate = joined(entry, program);
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// The argument vector: the name as the caller wrote it, then the arguments.
class Argv {
 public:
  Argv(const std::string& program, const std::vector<std::string>& args) {
    pointers_.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) pointers_.push_back(const_cast<char*>(arg.c_str()));
    pointers_.push_back(nullptr);
  }
  char* const* get() { return pointers_.data(); }

 private:
  std::vector<char*> pointers_;
};

// ---- Waiting -----------------------------------------------------------------------------

std::uint32_t exit_code_of(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  return static_cast<std::uint32_t>(status);
}

// Blocks until the child has been reaped; only used for a child that has been killed or that
// is known to end.
void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Ends a run's child and everything in its process group, and reaps the child.
void end_child(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  reap(pid);
}

// Sees that a child has exited without reaping it: until it is reaped its pid, which is also
// its process group's id, cannot be given to another process, so the group can still be
// signalled safely.
class ExitWatch {
 public:
  explicit ExitWatch(pid_t pid) : pid_(pid) {
#ifdef SYS_pidfd_open
    fd_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#endif
  }

  // Readable once the child has exited; -1 without pidfds (Linux before 5.3), where a waiter
  // looks with exited() between short pauses instead.
  int fd() const {
    return fd_.get();
  }

  bool exited() const {
    siginfo_t info{};
    if (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid == pid_;
  }

  // The poll timeout for a wait until `deadline`: without pidfds a pause that grows from 1 ms
  // to 10 ms, so that a short run is not held up by a long pause.
  int timeout(const Deadline& deadline) {
    const int left = deadline.wait_ms<int>(-1, INT_MAX);
    if (fd_.valid()) return left;
    const int pause = pause_ms_;
    pause_ms_ = std::min(pause_ms_ * 2, 10);
    return left < 0 ? pause : std::min(left, pause);
  }

 private:
  pid_t pid_;
  posix::Fd fd_;
  int pause_ms_ = 1;
};

Expected<std::uint32_t> reap_exit_code(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return exit_code_of(status);
    if (errno != EINTR) return os_failure(errno);
  }
}

// Waits for the child's exit, its time limit or the program's stop, whichever comes first;
// the latter two end the child and its group.
Expected<std::uint32_t> wait_for_exit(pid_t pid, const Deadline& deadline, int stop_fd) {
  ExitWatch watch(pid);
  for (;;) {
    if (watch.exited()) return reap_exit_code(pid);
    if (deadline.expired()) {
      end_child(pid);
      return os_failure(ETIMEDOUT);
    }
    pollfd fds[2] = {{stop_fd, POLLIN, 0}, {watch.fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, watch.timeout(deadline));
    if (ready < 0 && errno != EINTR) {
      const int code = errno;
      end_child(pid);
      return os_failure(code);
    }
    if (ready > 0 && fds[0].revents != 0) {
      end_child(pid);
      return Failure{kRunStopped};
    }
  }
}

// A pipe that becomes readable when the program stops its runs, for as long as this lives.
class StopWake {
 public:
  static Expected<StopWake> subscribe(StopSignal& signal) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return os_failure(errno);
    Fd read_end(fds[0]);
    Fd write_end(fds[1]);
    auto subscription = signal.subscribe([fd = write_end.get()] {
      const char byte = 1;
      (void)!::write(fd, &byte, 1);
    });
    if (!subscription) return Failure{kRunStopped};
    return StopWake(std::move(read_end), std::move(write_end), std::move(*subscription));
  }

  int fd() const { return read_end_.get(); }

 private:
  StopWake(Fd read_end, Fd write_end, StopSignal::Subscription subscription)
      : read_end_(std::move(read_end)),
        write_end_(std::move(write_end)),
        subscription_(std::move(subscription)) {}

  Fd read_end_;
  Fd write_end_;
  // Gone before the pipe: the waker writes to it.
  StopSignal::Subscription subscription_;
};

// ---- Spawning ----------------------------------------------------------------------------

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Standard streams onto the given descriptors, every other descriptor closed, signals at
  // their defaults and unblocked, a process group of the child's own.
  int prepare(int in, int out, int err) {
    int result = 0;
    if ((result = ::posix_spawn_file_actions_adddup2(&actions_, in, 0)) != 0) return result;
    if ((result = ::posix_spawn_file_actions_adddup2(&actions_, out, 1)) != 0) return result;
    if ((result = ::posix_spawn_file_actions_adddup2(&actions_, err, 2)) != 0) return result;
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if ((result = ::posix_spawn_file_actions_addclosefrom_np(&actions_, 3)) != 0) return result;
#endif
    sigset_t none;
    sigemptyset(&none);
    sigset_t every;
    sigfillset(&every);
    sigdelset(&every, SIGKILL);
    sigdelset(&every, SIGSTOP);
    if ((result = ::posix_spawnattr_setsigmask(&attributes_, &none)) != 0) return result;
    if ((result = ::posix_spawnattr_setsigdefault(&attributes_, &every)) != 0) return result;
    if ((result = ::posix_spawnattr_setpgroup(&attributes_, 0)) != 0) return result;
    const short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP;
    return ::posix_spawnattr_setflags(&attributes_, flags);
  }

  const posix_spawn_file_actions_t* actions() const {
    return &actions_;
  }
  const posix_spawnattr_t* attributes() const {
    return &attributes_;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

Expected<pid_t> spawn(const std::string& path, const std::string& program,
                      const std::vector<std::string>& args, int in, int out, int err) {
  SpawnSetup setup;
  if (const int result = setup.prepare(in, out, err); result != 0) return os_failure(result);
  Argv argv(program, args);
  pid_t pid = -1;
  const int result =
      ::posix_spawn(&pid, path.c_str(), setup.actions(), setup.attributes(), argv.get(), environ);
  if (result != 0) return os_failure(result);
  return pid;
}

// Reads whatever is there; false at end of file. Fails on a read error and on output past
// the capture limit.
Expected<bool> drain_once(int fd, std::string& into) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      if (!append_captured(into, std::string_view(buffer, static_cast<std::size_t>(n)))) {
        return Failure{kOutputTooLarge};
      }
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    return os_failure(errno);
  }
}

// ---- Detached start ----------------------------------------------------------------------

// Only async-signal-safe calls from here on: this runs between fork and exec.
[[noreturn]] void report_and_exit(int status_fd, int code) {
  const char* bytes = reinterpret_cast<const char*>(&code);
  std::size_t sent = 0;
  while (sent < sizeof code) {
    const ssize_t n = ::write(status_fd, bytes + sent, sizeof code - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::_exit(127);
}

// Closes first..last; last = -1 means every descriptor from first on (up to max_fd where
// close_range is missing).
void close_range_of(int first, int last, int max_fd) {
#ifdef SYS_close_range
  const unsigned upper = last < 0 ? ~0u : static_cast<unsigned>(last);
  if (::syscall(SYS_close_range, static_cast<unsigned>(first), upper, 0u) == 0) return;
#endif
  for (int fd = first; fd <= (last < 0 ? max_fd : last); ++fd) ::close(fd);
}

[[noreturn]] void become_detached_child(const char* path, char* const* argv, int in, int out,
                                        int status_fd, int max_fd) {
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) {
    report_and_exit(status_fd, errno);
  }
  // Keep only the standard streams and the status pipe (which closes itself on exec).
  if (status_fd > 3) close_range_of(3, status_fd - 1, max_fd);
  close_range_of(status_fd + 1, -1, max_fd);

  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &defaults, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  ::execve(path, argv, environ);
  report_and_exit(status_fd, errno);
}

// A captured run's child from its start to its answer; ended with its group when let go
// unanswered.
class PosixPendingCapture final : public PendingCapture {
 public:
  PosixPendingCapture(pid_t pid, Deadline deadline, StopWake wake, Fd out, Fd err)
      : pid_(pid),
        deadline_(deadline),
        wake_(std::move(wake)),
        out_(std::move(out)),
        err_(std::move(err)) {}
  PosixPendingCapture(const PosixPendingCapture&) = delete;
  PosixPendingCapture& operator=(const PosixPendingCapture&) = delete;
  ~PosixPendingCapture() override {
    if (pid_ > 0) end_child(pid_);
  }

  Expected<CapturedRun> wait() override {
    if (pid_ <= 0) return Failure{kAlreadyAnswered};
    // Every way out of collect() has reaped the child; an exception from it has not.
    auto answer = collect();
    pid_ = -1;
    return answer;
  }

 private:
  Expected<CapturedRun> collect() {
    const pid_t pid = pid_;
    CapturedRun run;
    std::string* sinks[2] = {&run.stdout_bytes, &run.stderr_bytes};
    ExitWatch watch(pid);
    // From the child's exit on: what it started may hold a pipe open for good.
    std::optional<Deadline> grace;
    pollfd fds[4] = {{out_.get(), POLLIN, 0},
                     {err_.get(), POLLIN, 0},
                     {wake_.fd(), POLLIN, 0},
                     {watch.fd(), POLLIN, 0}};
    int open_pipes = 2;
    while (open_pipes > 0) {
      if (grace ? grace->expired() : deadline_.expired()) break;
      const int ready =
          ::poll(fds, 4, grace ? grace->wait_ms<int>(-1, INT_MAX) : watch.timeout(deadline_));
      if (ready < 0) {
        if (errno == EINTR) continue;
        const int code = errno;
        end_child(pid);
        return os_failure(code);
      }
      if (ready > 0 && fds[2].revents != 0) {
        end_child(pid);
        return Failure{kRunStopped};
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        const auto more = drain_once(fds[i].fd, *sinks[i]);
        if (!more) {
          end_child(pid);
          return Failure{more.error()};
        }
        if (!*more) {
          fds[i].fd = -1;  // poll skips negative descriptors
          --open_pipes;
        }
      }
      if (!grace && open_pipes > 0 && (fds[3].revents != 0 || watch.fd() < 0) && watch.exited()) {
        grace = deadline_.capped(kExitGrace);
        fds[3].fd = -1;
      }
    }
    if (open_pipes > 0) {
      if (!grace) {
        end_child(pid);
        return os_failure(ETIMEDOUT);
      }
      // The child is gone, unreaped; whatever of its group still holds a pipe goes with the run.
      ::kill(-pid, SIGKILL);
    }

    const auto exit_code = wait_for_exit(pid, deadline_, wake_.fd());
    if (!exit_code) return Failure{exit_code.error()};
    run.exit_code = *exit_code;
    return run;
  }

  pid_t pid_;
  const Deadline deadline_;
  StopWake wake_;
  Fd out_;
  Fd err_;
};

class PosixProcessRunner final : public ProcessRunner {
 public:
  explicit PosixProcessRunner(std::shared_ptr<StopSignal> stop) : stop_(std::move(stop)) {}

  Expected<std::uint32_t> run_and_wait(const std::string& program,
                                       const std::vector<std::string>& args,
                                       WaitLimit limit) override {
    const Deadline deadline(limit);
    const auto wake = StopWake::subscribe(*stop_);
    if (!wake) return Failure{wake.error()};
    const auto path = locate(program);
    if (!path) return Failure{kProgramNotFound};
    const auto null = open_null_devices();
    if (!null) return Failure{null.error()};

    const auto pid = spawn(*path, program, args, null->in.get(), null->out.get(), null->out.get());
    if (!pid) return Failure{pid.error()};
    return wait_for_exit(*pid, deadline, wake->fd());
  }

  Expected<CapturedRun> run_and_capture(const std::string& program,
                                        const std::vector<std::string>& args,
                                        WaitLimit limit) override {
    return start_capture(program, args, limit)->wait();
  }

  std::unique_ptr<PendingCapture> start_capture(const std::string& program,
                                                const std::vector<std::string>& args,
                                                WaitLimit limit) override {
    const auto failed = [](Failure failure) -> std::unique_ptr<PendingCapture> {
      return std::make_unique<AnsweredCapture>(std::move(failure));
    };
    const Deadline deadline(limit);
    auto wake = StopWake::subscribe(*stop_);
    if (!wake) return failed(Failure{wake.error()});
    const auto path = locate(program);
    if (!path) return failed(Failure{kProgramNotFound});
    auto null_in = open_null(O_RDONLY);
    if (!null_in) return failed(Failure{null_in.error()});
    auto out_pipe = make_pipe();
    if (!out_pipe) return failed(Failure{out_pipe.error()});
    auto err_pipe = make_pipe();
    if (!err_pipe) return failed(Failure{err_pipe.error()});
    for (const Fd* end : {&out_pipe->read_end, &err_pipe->read_end}) {
      const int flags = ::fcntl(end->get(), F_GETFL);
      if (flags < 0 || ::fcntl(end->get(), F_SETFL, flags | O_NONBLOCK) < 0) {
        return failed(os_failure(errno));
      }
    }

    const auto pid = spawn(*path, program, args, null_in->get(), out_pipe->write_end.get(),
                           err_pipe->write_end.get());
    if (!pid) return failed(Failure{pid.error()});
    // Only the child holds the write ends now, so each pipe ends when the child (and whatever
    // it passed the pipe to) is done with it.
    return std::make_unique<PosixPendingCapture>(*pid, deadline, std::move(wake).value(),
                                                 std::move(out_pipe.value().read_end),
                                                 std::move(err_pipe.value().read_end));
  }

  Outcome start_detached(const std::string& program,
                         const std::vector<std::string>& args) override {
    if (stop_->stopped()) return Failure{kRunStopped};
    const auto path = locate(program);
    if (!path) return Failure{kProgramNotFound};
    const auto null = open_null_devices();
    if (!null) return Failure{null.error()};
    auto status = make_pipe();
    if (!status) return Failure{status.error()};

    // Everything the children need is made before the fork: they may not allocate.
    Argv argv(program, args);
    const long open_max = ::sysconf(_SC_OPEN_MAX);
    const int max_fd = open_max > 0 && open_max < 65536 ? static_cast<int>(open_max) - 1 : 65535;
    const char* c_path = path->c_str();
    const int in = null->in.get();
    const int out = null->out.get();
    const int status_fd = status->write_end.get();

    const pid_t intermediate = ::fork();
    if (intermediate < 0) return os_failure(errno);
    if (intermediate == 0) {
      ::setsid();
      const pid_t child = ::fork();
      if (child < 0) report_and_exit(status_fd, errno);
      if (child > 0) ::_exit(0);
      become_detached_child(c_path, argv.get(), in, out, status_fd, max_fd);
    }

    status.value().write_end.reset();
    reap(intermediate);

    // End of file: the child has executed the program. Otherwise the errno that stopped it.
    int code = 0;
    std::size_t received = 0;
    char* bytes = reinterpret_cast<char*>(&code);
    while (received < sizeof code) {
      const ssize_t n = ::read(status->read_end.get(), bytes + received, sizeof code - received);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return os_failure(errno);
      if (n == 0) break;
      received += static_cast<std::size_t>(n);
    }
    if (received == 0) return Done{};
    return os_failure(received == sizeof code ? code : EIO);
  }

 private:
  const std::shared_ptr<StopSignal> stop_;
};

}  // namespace

std::unique_ptr<ProcessRunner> make_system_process_runner(std::shared_ptr<StopSignal> stop) {
  return std::make_unique<PosixProcessRunner>(std::move(stop));
}

}  // namespace velmora
