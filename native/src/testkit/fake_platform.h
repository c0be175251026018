#pragma once
// Stand-ins for the platform interfaces: they record every call and answer as scripted.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/jump_list.h"
#include "platform/lock_file.h"
#include "platform/platform.h"

namespace velmora::testkit {

struct RecordedRun {
  // started: a captured run from start_capture, answered later (or never).
  enum class Kind { wait, capture, detached, started } kind;
  std::string program;
  std::vector<std::string> args;
  WaitLimit limit;
  // How many started runs had given their answers when this one began.
  std::size_t answers_before = 0;
};

class FakeProcessRunner : public ProcessRunner {
 public:
  // Answers are taken in call order; a run with no scripted answer fails "program not found".
  std::deque<Expected<std::uint32_t>> wait_answers;
  std::deque<Expected<CapturedRun>> capture_answers;
  std::deque<Outcome> detached_answers;
  std::vector<RecordedRun> runs;
  // Called with each run as it is made: what the child does meanwhile, such as leaving files.
  std::function<void(const RecordedRun&)> during_run;
  // The started runs whose answers were asked for, by their index in runs, in that order.
  std::vector<std::size_t> answered;

  Expected<std::uint32_t> run_and_wait(const std::string& program,
                                       const std::vector<std::string>& args,
                                       WaitLimit limit) override {
    record(RecordedRun::Kind::wait, program, args, limit);
    return take(wait_answers);
  }
  Expected<CapturedRun> run_and_capture(const std::string& program,
                                        const std::vector<std::string>& args,
                                        WaitLimit limit) override {
    record(RecordedRun::Kind::capture, program, args, limit);
    return take(capture_answers);
  }
  Outcome start_detached(const std::string& program,
                         const std::vector<std::string>& args) override {
    record(RecordedRun::Kind::detached, program, args, std::nullopt);
    return take(detached_answers);
  }
  // Takes its answer from capture_answers when it starts, in the order of the starts.
  std::unique_ptr<PendingCapture> start_capture(const std::string& program,
                                                const std::vector<std::string>& args,
                                                WaitLimit limit) override {
    record(RecordedRun::Kind::started, program, args, limit);
    return std::make_unique<Pending>(*this, runs.size() - 1, take(capture_answers));
  }

 private:
  class Pending final : public PendingCapture {
   public:
    Pending(FakeProcessRunner& runner, std::size_t index, Expected<CapturedRun> answer)
        : runner_(runner), index_(index), answer_(std::move(answer)) {}
    Expected<CapturedRun> wait() override {
      if (!taken_) runner_.answered.push_back(index_);
      taken_ = true;
      return answer_.wait();
    }

   private:
    FakeProcessRunner& runner_;
    std::size_t index_;
    AnsweredCapture answer_;
    bool taken_ = false;
  };

  void record(RecordedRun::Kind kind, const std::string& program,
              const std::vector<std::string>& args, WaitLimit limit) {
    runs.push_back({kind, program, args, limit, answered.size()});
    if (during_run) during_run(runs.back());
  }

  template <class T>
  static T take(std::deque<T>& answers) {
    if (answers.empty()) return Failure{kProgramNotFound};
    T answer = std::move(answers.front());
    answers.pop_front();
    return answer;
  }
};

class FakeFileSystem : public FileSystem {
 public:
  PathStyle style = PathStyle::posix;
  std::vector<std::string> created_directories;
  std::map<std::string, std::string> files;
  // Set to make the next calls fail with this description.
  std::string directory_failure;
  std::string write_failure;

  PathStyle path_style() const override { return style; }
  Outcome create_directories(const std::string& path) override {
    if (!directory_failure.empty()) return Failure{directory_failure};
    created_directories.push_back(path);
    return Done{};
  }
  Outcome write_file(const std::string& path, std::string_view bytes) override {
    if (!write_failure.empty()) return Failure{write_failure};
    files[path] = std::string(bytes);
    ++writes;
    return Done{};
  }
  // Whole or not at all, as the real one.
  Outcome replace_file(const std::string& path, std::string_view bytes) override {
    if (!write_failure.empty()) return Failure{write_failure};
    replaced.push_back(path);
    return write_file(path, bytes);
  }
  // Folders not named here are the user's own.
  Expected<FolderTrust> folder_trust(const std::string& path) override {
    looked_at.push_back(path);
    if (!trust_failure.empty()) return Failure{trust_failure};
    const auto found = trust.find(path);
    return found == trust.end() ? FolderTrust::own : found->second;
  }
  // What another process left: taken from `files`, unless the name is refused here.
  Expected<std::string> read_plain_file(const std::string& path, std::size_t limit) override {
    reads.push_back(path);
    if (const auto refused = read_refusals.find(path); refused != read_refusals.end()) {
      return Failure{refused->second};
    }
    const auto found = files.find(path);
    if (found == files.end()) return Failure{"No such file or directory (os error 2)"};
    if (found->second.size() > limit) return Failure{path + " is too large"};
    return found->second;
  }
  Outcome remove_file(const std::string& path) override {
    removed.push_back(path);
    if (!remove_failure.empty()) return Failure{remove_failure};
    files.erase(path);
    return Done{};
  }
  int writes = 0;
  std::vector<std::string> reads;
  std::map<std::string, std::string> read_refusals;  // path: the failure its read gives
  std::vector<std::string> removed;
  std::string remove_failure;
  std::vector<std::string> replaced;  // every replace_file, also counted in writes
  std::map<std::string, FolderTrust> trust;
  std::string trust_failure;
  std::vector<std::string> looked_at;
};

class FakeEnvironment : public Environment {
 public:
  std::map<std::string, std::string> variables;
  std::optional<std::string> get(const std::string& name) const override {
    const auto found = variables.find(name);
    if (found == variables.end()) return std::nullopt;
    return found->second;
  }
  // Stands in as the POSIX layer does.
  std::optional<std::string> windows_folder() const override { return get("SystemRoot"); }
  std::vector<std::string> languages;
  std::vector<std::string> preferred_languages() const override { return languages; }
  // 2024-03-09 08:00:00 UTC unless a test says otherwise.
  std::optional<std::chrono::system_clock::time_point> started =
      std::chrono::sys_days(std::chrono::year(2024) / 3 / 9) + std::chrono::hours(8);
  std::optional<std::chrono::system_clock::time_point> started_at() const override {
    return started;
  }
};

// Records each list it is given; refuses as the shell does, or with `refusal` when set.
class FakeJumpList : public JumpList {
 public:
  struct Set {
    std::string app_id;
    std::string program;
    std::vector<JumpTask> tasks;
  };
  std::vector<Set> sets;
  std::string refusal;

  Outcome set_tasks(const std::string& app_id, const std::string& program,
                    const std::vector<JumpTask>& tasks) override {
    if (!refusal.empty()) return Failure{refusal};
    for (const JumpTask& task : tasks) {
      if (task.arguments.empty())
        return Failure{"the task \"" + task.title + "\" has no arguments"};
    }
    sets.push_back({app_id, program, tasks});
    return Done{};
  }
};

struct FakePlatform {
  FakeProcessRunner processes;
  FakeFileSystem files;
  FakeEnvironment environment;
  Platform platform() { return Platform{processes, files, environment}; }
};

// A terminal or not, with typed lines to read; keeps what was written. Safe to write from
// two threads, as a program's note of what it waits for does.
class FakeConsole : public Console {
 public:
  bool input_terminal = false;
  bool error_terminal = false;
  std::deque<std::string> typed;  // read_line gives these, then the end of the input
  bool output_fails = false;

  bool input_is_terminal() override { return input_terminal; }
  bool error_is_terminal() override { return error_terminal; }
  bool write_output(std::string_view text) override {
    const std::lock_guard lock(mutex_);
    if (output_fails) return false;
    out_ += text;
    return true;
  }
  bool write_error(std::string_view text) override {
    {
      const std::lock_guard lock(mutex_);
      err_ += text;
    }
    written_.notify_all();
    return true;
  }
  std::optional<std::string> read_line() override {
    const std::lock_guard lock(mutex_);
    ++reads;
    if (typed.empty()) return std::nullopt;
    std::string line = std::move(typed.front());
    typed.pop_front();
    return line;
  }

  std::string out() const {
    const std::lock_guard lock(mutex_);
    return out_;
  }
  std::string err() const {
    const std::lock_guard lock(mutex_);
    return err_;
  }
  // Waits (up to ten seconds) until standard error holds `text`.
  bool await_error(std::string_view text) const {
    std::unique_lock lock(mutex_);
    return written_.wait_for(lock, std::chrono::seconds(10),
                             [&] { return err_.find(text) != std::string::npos; });
  }
  int reads = 0;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable written_;
  std::string out_;
  std::string err_;
};

// Locks by path, held while their objects live.
class FakeLockFiles : public LockFiles {
 public:
  std::vector<std::string> asked;
  std::string failure;  // set: try_lock fails with it

  Expected<std::unique_ptr<HeldLock>> try_lock(const std::string& path) override {
    asked.push_back(path);
    if (!failure.empty()) return Failure{failure};
    if (held_.contains(path)) return std::unique_ptr<HeldLock>();
    return std::unique_ptr<HeldLock>(std::make_unique<Held>(*this, path));
  }
  bool held(const std::string& path) const { return held_.contains(path); }

 private:
  class Held final : public HeldLock {
   public:
    Held(FakeLockFiles& locks, std::string path) : locks_(locks), path_(std::move(path)) {
      locks_.held_.insert(path_);
    }
    ~Held() override { locks_.held_.erase(path_); }

   private:
    FakeLockFiles& locks_;
    std::string path_;
  };
  std::set<std::string> held_;
};

inline CapturedRun captured(std::uint32_t exit_code, std::string out, std::string err = {}) {
  return CapturedRun{exit_code, std::move(out), std::move(err)};
}

}  // namespace velmora::testkit
