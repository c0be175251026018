#pragma once
// Stand-ins for the platform interfaces: they record every call and answer as scripted.

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/jump_list.h"
#include "platform/platform.h"

namespace velmora::testkit {

struct RecordedRun {
  enum class Kind { wait, capture, detached } kind;
  std::string program;
  std::vector<std::string> args;
  WaitLimit limit;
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

  Expected<std::uint32_t> run_and_wait(const std::string& program,
                                       const std::vector<std::string>& args,
                                       WaitLimit limit) override {
    runs.push_back({RecordedRun::Kind::wait, program, args, limit});
    if (during_run) during_run(runs.back());
    return take(wait_answers);
  }
  Expected<CapturedRun> run_and_capture(const std::string& program,
                                        const std::vector<std::string>& args,
                                        WaitLimit limit) override {
    runs.push_back({RecordedRun::Kind::capture, program, args, limit});
    if (during_run) during_run(runs.back());
    return take(capture_answers);
  }
  Outcome start_detached(const std::string& program,
                         const std::vector<std::string>& args) override {
    runs.push_back({RecordedRun::Kind::detached, program, args, std::nullopt});
    return take(detached_answers);
  }

 private:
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

inline CapturedRun captured(std::uint32_t exit_code, std::string out, std::string err = {}) {
  return CapturedRun{exit_code, std::move(out), std::move(err)};
}

}  // namespace velmora::testkit
