#pragma once
// Stand-ins for the platform interfaces: they record every call and answer as scripted.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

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
  int writes = 0;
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
};

struct FakePlatform {
  FakeProcessRunner processes;
  FakeFileSystem files;
  FakeEnvironment environment;
  Platform platform() { return Platform{processes, files, environment}; }
};

inline CapturedRun captured(std::uint32_t exit_code, std::string out, std::string err = {}) {
  return CapturedRun{exit_code, std::move(out), std::move(err)};
}

}  // namespace velmora::testkit
