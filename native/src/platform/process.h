#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"

namespace velmora {

struct CapturedRun {
  std::uint32_t exit_code = 0;
  std::string stdout_bytes;
  std::string stderr_bytes;
};

// No limit means the run waits for the child however long it takes.
using WaitLimit = std::optional<std::chrono::milliseconds>;

// A captured run under way, from start_capture: its child runs while the caller does other
// work (such as starting another run), and wait() gives what run_and_capture would have. The
// limit counts from the start. A run that is let go without its answer ends its child, with
// whatever that started, as a run that ends early does.
class PendingCapture {
 public:
  virtual ~PendingCapture() = default;
  // Once: a second call fails with kAlreadyAnswered.
  virtual Expected<CapturedRun> wait() = 0;
};

// The only door to process creation. Children are hidden, get the null device on every
// standard handle that is not captured, and never outlive a run unless started detached:
// whatever a run's child started is ended with it when the run ends early (time limit, stop,
// output cap), and on Windows when the run ends at all.
//
// A captured run ends when the child has exited and both streams are closed. A child may
// exit while something it started keeps a stream open; the run then reads on for
// kExitGrace at most and returns what it has.
//
// Once the runner's StopSignal is stopped (the program is closing), runs under way end their
// children at once and fail with kRunStopped, and every later call fails the same way without
// starting anything.
//
// Lookup, the same for every backend: a name with a directory part is used as it stands. A
// bare name is looked for in the running executable's folder, then (on Windows) in the system
// folder and the Windows folder, then in each PATH entry in order. Empty entries and entries
// that resolve against the current folder or drive (relative ones, and on Windows "C:x", "\x"
// and quoted ones) are skipped: the current folder is never searched. A candidate counts when
// it is a file (on POSIX: a regular file with execute permission). Nothing found:
// kProgramNotFound, and no process is created.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;

  virtual Expected<std::uint32_t> run_and_wait(const std::string& program,
                                               const std::vector<std::string>& args,
                                               WaitLimit limit) = 0;
  virtual Expected<CapturedRun> run_and_capture(const std::string& program,
                                                const std::vector<std::string>& args,
                                                WaitLimit limit) = 0;
  virtual Outcome start_detached(const std::string& program,
                                 const std::vector<std::string>& args) = 0;
  // A captured run that returns once the child exists; a start that fails gives its failure
  // from wait().
  virtual std::unique_ptr<PendingCapture> start_capture(const std::string& program,
                                                        const std::vector<std::string>& args,
                                                        WaitLimit limit) = 0;
};

// How long a captured run reads on after its child has exited.
inline constexpr std::chrono::milliseconds kExitGrace{2000};

inline constexpr const char* kRunStopped = "stopped: the program is closing";

inline constexpr const char* kAlreadyAnswered = "the run has already given its answer";

// The description of a failed lookup, shared by every backend.
inline constexpr const char* kProgramNotFound = "program not found";

// A captured stream may hold this much. No real listing comes near it; a child that never
// stops writing would otherwise fill the memory before any time limit ends it. Past it the
// child is ended and the run fails with kOutputTooLarge.
inline constexpr std::size_t kCaptureLimit = 16 * 1024 * 1024;
inline constexpr const char* kOutputTooLarge =
    "the program wrote more than 16 MiB of output and was stopped";

// Appends a chunk read from a child to its captured stream; false, with nothing appended,
// when the stream would grow past the limit.
inline bool append_captured(std::string& stream, std::string_view chunk,
                            std::size_t limit = kCaptureLimit) {
  if (chunk.size() > limit - std::min(stream.size(), limit)) return false;
  stream.append(chunk);
  return true;
}

// A pending run whose answer is already known: a start that failed, or a fake's answer.
class AnsweredCapture final : public PendingCapture {
 public:
  explicit AnsweredCapture(Expected<CapturedRun> answer) : answer_(std::move(answer)) {}
  Expected<CapturedRun> wait() override {
    if (taken_) return Failure{kAlreadyAnswered};
    taken_ = true;
    return std::move(answer_);
  }

 private:
  Expected<CapturedRun> answer_;
  bool taken_ = false;
};

}  // namespace velmora
