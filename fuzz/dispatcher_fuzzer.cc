// The dispatcher takes any command name and argument object that the page sends; the fake
// platform stands in for processes and files, scripted from the input, so nothing real runs.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "check.h"
#include "core/desktop.h"
#include "core/dispatcher.h"
#include "core/dogfood.h"
#include "core/restart.h"
#include "testkit/fake_platform.h"
#include "utf8_reference.h"

namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 7> kCommands{
    "status",      "open_desktop",  "close_desktop",    "restart_into_velmora",
    "boot_choice", "dogfood_write", "clear_boot_choice"};
constexpr std::string_view kFolder = "/dogfood";
constexpr std::string_view kAccessDenied = "Access is denied. (os error 5)";

// Every answer is JSON in well-formed UTF-8, a failure always a string.
json parsed_answer(const velmora::Answer& answer) {
  FUZZ_CHECK(velmora::fuzz::strict_utf8(answer.json).has_value());
  json value = json::parse(answer.json, nullptr, false);
  FUZZ_CHECK(!value.is_discarded());
  if (!answer.success) FUZZ_CHECK(value.is_string());
  return value;
}

// The member names of an object answer in the order written.
std::vector<std::string> member_names(const std::string& text) {
  const auto value = nlohmann::ordered_json::parse(text, nullptr, false);
  std::vector<std::string> names;
  if (!value.is_object()) return names;
  for (const auto& member : value.items()) names.push_back(member.key());
  return names;
}

// A captured run's exit code: small codes, and the top of the range for negative ones.
std::uint32_t exit_code_from(std::uint8_t byte) {
  return byte < 0xF0 ? byte : 0xFFFFFFFFu - (0xFFu - byte);
}

constexpr const char* kTimedOut = "Connection timed out (os error 110)";

// What a run asks, told by its program and arguments rather than by its place among the
// runs, so that the two listings may run in either order or side by side.
enum class Question { running_list, full_list, probe, stop, launch, elevated, other };

using Args = std::vector<std::string>;

Question question_of(const std::string& program, const Args& args) {
  if (program == "powershell.exe") return Question::elevated;
  if (program != "wsl.exe") return Question::other;
  if (args == Args{"--list", "--running", "--quiet"}) return Question::running_list;
  if (args == Args{"-l", "-q"}) return Question::full_list;
  if (args == Args{"-d", "velmora", "--", "pgrep", "-x", "labwc"}) return Question::probe;
  if (args == Args{"-d", "velmora", "--", "pkill", "-x", "labwc"}) return Question::stop;
  if (args == Args{"-d", "velmora", "--", "bash", "-lc", "/usr/local/bin/velmora-desktop"}) {
    return Question::launch;
  }
  return Question::other;
}

enum class Kind { wait, capture, detached, started };

struct Asked {
  Question question;
  Kind kind;
  std::string program;
  Args args;
  velmora::WaitLimit limit;
};

// A run beginning, or a run's answer reaching the caller.
struct Event {
  bool answer;
  std::size_t run;
};

// The fake process runner: each question has its own scripted answer, whatever order the
// questions come in; started runs answer when waited for. Safe to call from several threads.
class ScriptedProcesses : public velmora::ProcessRunner {
 public:
  velmora::Expected<velmora::CapturedRun> running_list =
      velmora::Failure{velmora::kProgramNotFound};
  velmora::Expected<velmora::CapturedRun> full_list = velmora::Failure{velmora::kProgramNotFound};
  velmora::Expected<std::uint32_t> probe = velmora::Failure{velmora::kProgramNotFound};
  velmora::Expected<std::uint32_t> stop = velmora::Failure{velmora::kProgramNotFound};
  velmora::Outcome launch = velmora::Failure{velmora::kProgramNotFound};
  velmora::Expected<velmora::CapturedRun> elevated = velmora::Failure{velmora::kProgramNotFound};
  // What the elevated script does while it runs, such as leaving its account.
  std::function<void()> during_elevated;
  bool throw_on_capture = false;

  std::vector<Asked> runs;
  std::vector<Event> events;
  // Answers asked for a second time, which a real pending run refuses.
  int repeated_waits = 0;

  velmora::Expected<std::uint32_t> run_and_wait(const std::string& program, const Args& args,
                                                velmora::WaitLimit limit) override {
    std::lock_guard lock(mutex_);
    const std::size_t index = record(Kind::wait, program, args, limit);
    velmora::Expected<std::uint32_t> answer = velmora::Failure{velmora::kProgramNotFound};
    if (runs[index].question == Question::probe) answer = probe;
    if (runs[index].question == Question::stop) answer = stop;
    events.push_back({true, index});
    return answer;
  }
  velmora::Expected<velmora::CapturedRun> run_and_capture(const std::string& program,
                                                          const Args& args,
                                                          velmora::WaitLimit limit) override {
    std::lock_guard lock(mutex_);
    const std::size_t index = record(Kind::capture, program, args, limit);
    if (throw_on_capture) throw std::bad_alloc();
    if (runs[index].question == Question::elevated && during_elevated) during_elevated();
    events.push_back({true, index});
    return capture_answer(runs[index].question);
  }
  velmora::Outcome start_detached(const std::string& program, const Args& args) override {
    std::lock_guard lock(mutex_);
    const std::size_t index = record(Kind::detached, program, args, std::nullopt);
    if (runs[index].question == Question::launch) return launch;
    return velmora::Failure{velmora::kProgramNotFound};
  }
  std::unique_ptr<velmora::PendingCapture> start_capture(const std::string& program,
                                                         const Args& args,
                                                         velmora::WaitLimit limit) override {
    std::lock_guard lock(mutex_);
    const std::size_t index = record(Kind::started, program, args, limit);
    if (throw_on_capture) throw std::bad_alloc();
    return std::make_unique<Pending>(*this, index, capture_answer(runs[index].question));
  }

 private:
  class Pending final : public velmora::PendingCapture {
   public:
    Pending(ScriptedProcesses& runner, std::size_t index,
            velmora::Expected<velmora::CapturedRun> answer)
        : runner_(runner), index_(index), answer_(std::move(answer)) {}
    velmora::Expected<velmora::CapturedRun> wait() override {
      std::lock_guard lock(runner_.mutex_);
      if (taken_) {
        ++runner_.repeated_waits;
        return velmora::Failure{velmora::kAlreadyAnswered};
      }
      taken_ = true;
      runner_.events.push_back({true, index_});
      return answer_;
    }

   private:
    ScriptedProcesses& runner_;
    std::size_t index_;
    velmora::Expected<velmora::CapturedRun> answer_;
    bool taken_ = false;
  };

  std::size_t record(Kind kind, const std::string& program, const Args& args,
                     velmora::WaitLimit limit) {
    runs.push_back({question_of(program, args), kind, program, args, limit});
    events.push_back({false, runs.size() - 1});
    return runs.size() - 1;
  }
  velmora::Expected<velmora::CapturedRun> capture_answer(Question question) const {
    if (question == Question::running_list) return running_list;
    if (question == Question::full_list) return full_list;
    if (question == Question::elevated) return elevated;
    return velmora::Failure{velmora::kProgramNotFound};
  }

  std::mutex mutex_;
};

class ThrowingFiles : public velmora::testkit::FakeFileSystem {
 public:
  bool throw_on_replace = false;
  velmora::Outcome replace_file(const std::string& path, std::string_view bytes) override {
    if (throw_on_replace) throw std::length_error("basic_string::_M_create");
    return FakeFileSystem::replace_file(path, bytes);
  }
};

struct FuzzPlatform {
  ScriptedProcesses processes;
  ThrowingFiles files;
  velmora::testkit::FakeEnvironment environment;
  velmora::Platform platform() { return velmora::Platform{processes, files, environment}; }
};

// Unicode's White_Space property.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// A listing line as WSL's are read: white space off both ends, then the NULs that a
// UTF-16 listing may leave at its ends.
std::u32string listing_line(std::u32string line) {
  const auto trim = [&](auto unwanted) {
    std::size_t first = 0;
    std::size_t last = line.size();
    while (first < last && unwanted(line[first])) ++first;
    while (last > first && unwanted(line[last - 1])) --last;
    line = line.substr(first, last - first);
  };
  trim(white_space);
  trim([](char32_t c) { return c == 0; });
  return line;
}

// The lines of what a listing wrote, standard error after standard output, each read as a
// listing line; the blank ones left out.
std::vector<std::u32string> listing_lines(const velmora::CapturedRun& run, bool with_errors) {
  std::string text = velmora::decode_output(run.stdout_bytes);
  if (with_errors && !run.stderr_bytes.empty()) {
    text += '\n';
    text += velmora::decode_output(run.stderr_bytes);
  }
  const auto points = velmora::fuzz::strict_utf8(text);
  FUZZ_CHECK(points.has_value());
  std::vector<std::u32string> lines;
  std::u32string line;
  for (std::size_t i = 0; i <= points->size(); ++i) {
    if (i < points->size() && (*points)[i] != U'\n') {
      line += (*points)[i];
      continue;
    }
    line = listing_line(std::move(line));
    if (!line.empty()) lines.push_back(line);
    line.clear();
  }
  return lines;
}

bool names_distro(const velmora::CapturedRun& run, bool with_errors) {
  const auto lines = listing_lines(run, with_errors);
  return std::find(lines.begin(), lines.end(), U"velmora") != lines.end();
}

// What a listing tells: the distribution is on it, it is not, or the run could not tell (a
// missing wsl.exe does tell: without it nothing is registered).
struct Told {
  bool untold = false;
  bool named = false;
  std::string error;
};
Told told_by(const velmora::Expected<velmora::CapturedRun>& run, bool with_errors) {
  if (!run) return {run.error() != velmora::kProgramNotFound, false, run.error()};
  return {false, names_distro(*run, with_errors), ""};
}

// Why the registered distributions could not be listed, as status tells it; nothing when
// they could.
std::optional<std::string> listing_failure(const velmora::Expected<velmora::CapturedRun>& run) {
  if (!run) {
    if (run.error() == velmora::kProgramNotFound) return std::string(velmora::kWslNotInstalled);
    return run.error();
  }
  if (names_distro(*run, true) || run->exit_code == 0) return std::nullopt;
  std::u32string joined;
  for (const auto& line : listing_lines(*run, true)) {
    if (!joined.empty()) joined += U'\n';
    joined += line;
  }
  if (joined.empty()) {
    return "wsl.exe could not list the distributions (exit " +
           std::to_string(static_cast<std::int32_t>(run->exit_code)) + ").";
  }
  if (joined.size() > velmora::kDetailLimit)
    joined = joined.substr(0, velmora::kDetailLimit) + U"\u2026";
  std::string text;
  for (char32_t c : joined) velmora::fuzz::append_utf8(text, c);
  return text;
}

// Seconds since 1970 of a day in the proleptic Gregorian calendar.
std::int64_t civil_seconds(std::int64_t year, int month, int day, int hour, int minute,
                           int second) {
  // Counted from March, so that a leap day ends its year.
  const std::int64_t y = month <= 2 ? year - 1 : year;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t of_era = y - era * 400;
  const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t of_era_days = of_era * 365 + of_era / 4 - of_era / 100 + day_of_year;
  const std::int64_t days = era * 146097 + of_era_days - 719468;
  return ((days * 24 + hour) * 60 + minute) * 60 + second;
}

// "yyyy-MM-ddTHH:mm:ssZ", a real date and time of day in UTC, as seconds since 1970.
std::optional<std::int64_t> utc_seconds(const std::string& text) {
  constexpr std::string_view kShape = "0000-00-00T00:00:00Z";
  if (text.size() != kShape.size()) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == '0' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  const auto field = [&](std::size_t at, std::size_t length) {
    return std::stoi(text.substr(at, length));
  };
  const int year = field(0, 4), month = field(5, 2), day = field(8, 2);
  const int hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return std::nullopt;
  const int days_in_month = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > days_in_month || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  return civil_seconds(year, month, day, hour, minute, second);
}

// A Windows folder that names one place whatever the current one: "X:\" or "\\".
bool absolute_windows_path(std::string_view path) {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  return path.size() >= 3 && ((separator(path[0]) && separator(path[1])) ||
                              (std::isalpha(static_cast<unsigned char>(path[0])) &&
                               path[1] == ':' && separator(path[2])));
}

std::string joined(const std::string& folder, std::string_view rest) {
  const bool separated = folder.ends_with('\\') || folder.ends_with('/');
  return folder + (separated ? "" : "\\") + std::string(rest);
}

std::size_t count_runs(const std::vector<Asked>& runs, Question question) {
  return static_cast<std::size_t>(std::count_if(
      runs.begin(), runs.end(), [&](const Asked& run) { return run.question == question; }));
}

// The first run asking this, if any.
std::optional<std::size_t> first_run(const std::vector<Asked>& runs, Question question) {
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].question == question) return i;
  }
  return std::nullopt;
}

// Where in the events a run began or answered, if it did.
std::optional<std::size_t> event_at(const std::vector<Event>& events, std::size_t run,
                                    bool answer) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].run == run && events[i].answer == answer) return i;
  }
  return std::nullopt;
}

// True when `later` began after the answer of the first run that asked `question` reached
// the caller.
bool began_after_answer(const ScriptedProcesses& processes, std::size_t later, Question question) {
  const auto earlier = first_run(processes.runs, question);
  if (!earlier) return false;
  const auto answered = event_at(processes.events, *earlier, true);
  const auto began = event_at(processes.events, later, false);
  return answered && began && *answered < *began;
}

// A name as every command is named; an unknown one of this form may be a command the oracle
// does not know yet, any other never is one.
bool command_like(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(),
                                      [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

// 2024-03-09 08:00:00 UTC, the fake system's start unless the input moves it.
const std::int64_t kStarted = civil_seconds(2024, 3, 9, 8, 0, 0);

void check_desktop_command(const std::string& command, const velmora::Answer& answer,
                           const json& value, const ScriptedProcesses& processes) {
  const auto& runs = processes.runs;
  const Told running = told_by(processes.running_list, false);
  const Told installed = told_by(processes.full_list, true);
  const auto& probe = processes.probe;
  const auto probes = count_runs(runs, Question::probe);
  const auto stops = count_runs(runs, Question::stop);
  const auto launches = count_runs(runs, Question::launch);

  // Every run is one of wsl.exe's five questions, in the form that can answer it, and bounded
  // in time unless it is the detached launch.
  for (const Asked& run : runs) {
    FUZZ_CHECK(run.program == "wsl.exe");
    FUZZ_CHECK(run.question != Question::other && run.question != Question::elevated);
    const bool listing =
        run.question == Question::running_list || run.question == Question::full_list;
    if (listing) FUZZ_CHECK(run.kind == Kind::capture || run.kind == Kind::started);
    if (run.question == Question::probe || run.question == Question::stop) {
      FUZZ_CHECK(run.kind == Kind::wait);
    }
    FUZZ_CHECK((run.kind == Kind::detached) == (run.question == Question::launch));
    if (run.kind != Kind::detached) FUZZ_CHECK(run.limit == velmora::kWslWaitLimit);
  }
  // The running listing is asked exactly once, the full one at most once, and no answer is
  // asked for twice.
  FUZZ_CHECK(count_runs(runs, Question::running_list) == 1);
  FUZZ_CHECK(count_runs(runs, Question::full_list) <= 1);
  FUZZ_CHECK(processes.repeated_waits == 0);
  // Nothing runs inside a distribution that the running listing did not name but the launch,
  // since any run inside starts it; and nothing runs inside before that listing answered.
  if (!running.named) FUZZ_CHECK(probes == 0 && stops == 0);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].question == Question::probe || runs[i].question == Question::stop ||
        runs[i].question == Question::launch) {
      FUZZ_CHECK(began_after_answer(processes, i, Question::running_list));
    }
  }
  // The launch comes last, after every answer that it rests on: a stopped distribution's is
  // the full listing's.
  FUZZ_CHECK(launches <= 1);
  if (launches > 0) {
    FUZZ_CHECK(runs.back().question == Question::launch);
    if (!running.named) {
      FUZZ_CHECK(began_after_answer(processes, runs.size() - 1, Question::full_list));
    }
  }

  if (command == "status") {
    FUZZ_CHECK(answer.success);
    FUZZ_CHECK(stops == 0 && launches == 0);
    FUZZ_CHECK(probes == (running.named ? 1u : 0u));
    // The members in this order, "detail" only after the two others.
    const auto names = member_names(answer.json);
    const std::optional<std::string> detail =
        running.named ? std::nullopt : listing_failure(processes.full_list);
    if (detail) {
      FUZZ_CHECK(names == std::vector<std::string>({"installed", "running", "detail"}));
      FUZZ_CHECK(value["detail"] == *detail);
    } else {
      FUZZ_CHECK(names == std::vector<std::string>({"installed", "running"}));
    }
    FUZZ_CHECK(value["installed"].is_boolean() && value["running"].is_boolean());
    FUZZ_CHECK(value["running"] == (running.named && probe && *probe == 0));
    FUZZ_CHECK(value["installed"] == (running.named || installed.named));
  } else if (command == "close_desktop") {
    FUZZ_CHECK(answer.success && answer.json == R"({"installed":true,"running":false})");
    FUZZ_CHECK(probes == 0 && launches == 0);
    FUZZ_CHECK(count_runs(runs, Question::full_list) == 0);
    FUZZ_CHECK(stops == (running.named ? 1u : 0u));
  } else {
    FUZZ_CHECK(stops == 0);
    FUZZ_CHECK(probes == (running.named ? 1u : 0u));
    // A check that could not tell never leads to a launch, and says so: a "no" from it could
    // start a second desktop beside a running one.
    std::optional<std::string> untold;
    bool launch = false;
    bool not_set_up = false;
    if (running.untold) {
      untold = running.error;
    } else if (running.named) {
      if (!probe) {
        untold = probe.error();
      } else {
        launch = *probe != 0;
      }
    } else if (installed.untold) {
      untold = installed.error;
    } else {
      launch = installed.named;
      not_set_up = !installed.named;
    }
    FUZZ_CHECK(launches == (launch ? 1u : 0u));
    if (untold) {
      FUZZ_CHECK(!answer.success && value == std::string(velmora::kCouldNotCheckPrefix) + *untold);
    } else if (not_set_up) {
      FUZZ_CHECK(!answer.success && value == std::string(velmora::kNotSetUp));
    } else if (launch && !processes.launch) {
      FUZZ_CHECK(!answer.success &&
                 value == std::string(velmora::kCouldNotStartPrefix) + processes.launch.error());
    } else {
      FUZZ_CHECK(answer.success && answer.json == R"({"installed":true,"running":true})");
    }
  }
}

// Runs the boot switcher elevated: restart_into_velmora and clear_boot_choice.
void check_elevated_command(const std::string& command, const json& args,
                            const velmora::Answer& answer, const json& value,
                            const FuzzPlatform& fake, const std::string& base_folder) {
  const auto& runs = fake.processes.runs;
  const bool clear = command == "clear_boot_choice";
  const bool dry_run = !clear && args.at("dryRun").get<bool>();
  // Only the elevated PowerShell runs, once at most.
  FUZZ_CHECK(runs.size() <= 1);
  for (const Asked& run : runs) {
    FUZZ_CHECK(run.question == Question::elevated && run.kind == Kind::capture);
  }
  const auto& elevated = fake.processes.elevated;
  // It is a success exactly when the boot switcher ran and exited 0.
  const bool ran_clean = runs.size() == 1 && elevated && elevated->exit_code == 0;
  FUZZ_CHECK(answer.success == ran_clean);
  if (!answer.success) {
    FUZZ_CHECK(!value.get<std::string>().empty());
    return;
  }
  FUZZ_CHECK(value == (clear ? "cleared" : dry_run ? "linux-entry-found" : "rebooting"));
  // It ran the script just written.
  FUZZ_CHECK(fake.files.replaced.size() == 1);
  const std::string& written = fake.files.replaced.front();
  FUZZ_CHECK(written == joined(base_folder, "Velmora Switch\\boot-switch.ps1"));
  FUZZ_CHECK(fake.files.files.at(written) == velmora::kBootSwitchScript);
  FUZZ_CHECK(absolute_windows_path(written));
  // What runs elevated is named by its full path, whatever the folder held, and is told to do
  // what was asked: a clear that restarted, or a dry run that did, would end the session.
  const auto& outer = runs[0];
  FUZZ_CHECK(outer.args.size() == 5);
  const std::string& code = outer.args[4];
  FUZZ_CHECK(code.find("Start-Process -FilePath "
                       "'C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe' "
                       "-ArgumentList @(") != std::string::npos);
  FUZZ_CHECK((code.find("& $s -Clear") != std::string::npos) == clear);
  FUZZ_CHECK((code.find("& $s -DryRun") != std::string::npos) == dry_run);
}

void check_call(FuzzedDataProvider& input) {
  // Input layout: command name, argument JSON text, LOCALAPPDATA and the captured output
  // bytes, the first three each ended by a backslash and another character. The last byte
  // scripts the platform's answers, the one before it the captured run's exit code, the one
  // before that the faults.
  const auto script = input.ConsumeIntegral<std::uint8_t>();
  const auto exit_byte = input.ConsumeIntegral<std::uint8_t>();
  const auto exit_code = exit_code_from(exit_byte);
  const auto faults = input.ConsumeIntegral<std::uint8_t>();
  const std::string command = input.ConsumeRandomLengthString(64);
  const std::string args_text = input.ConsumeRandomLengthString(4096);
  const std::string base_folder = input.ConsumeRandomLengthString(256);
  const std::string output = input.ConsumeRemainingBytesAsString();
  const auto bit = [&](int n) { return (script >> n & 1) != 0; };
  const auto fault = [&](int n) { return (faults >> n & 1) != 0; };

  // Faults: bits 0-1 how a failing capture fails, bit 2 the probe fails (the boot folder's
  // trust cannot be read), bit 3 a capture throws, bit 4 a file replacement throws, bit 5 the
  // report content is set to the size bound plus or minus a little, bits 6-7 what the full
  // listing answers: nothing scripted (no wsl.exe), the distribution, the same as the running
  // listing, or the capture's failure (for the boot switcher: whether its folder is the
  // user's own, a link, another user's or shared).
  const char* const capture_failures[] = {velmora::kProgramNotFound, velmora::kOutputTooLarge,
                                          kTimedOut, velmora::kProgramNotFound};
  const std::string capture_failure = capture_failures[faults & 3];
  const bool capture_fails = bit(0);
  const bool probe_fails = fault(2);
  const bool throws = fault(3) || fault(4);
  const bool boot_command = command == "restart_into_velmora" || command == "boot_choice" ||
                            command == "clear_boot_choice";

  FuzzPlatform fake;
  fake.processes.throw_on_capture = fault(3);
  fake.files.throw_on_replace = fault(4);
  // The boot switcher's folders are Windows ones, the report folder a POSIX one.
  if (boot_command) fake.files.style = velmora::PathStyle::windows;
  fake.environment.variables["SystemRoot"] = "C:\\Windows";
  // The running listing and the elevated PowerShell: the output on standard output, or with
  // bit 6 on standard error.
  if (capture_fails) {
    fake.processes.running_list = velmora::Failure{capture_failure};
  } else if (bit(6)) {
    fake.processes.running_list = velmora::testkit::captured(exit_code, "", output);
  } else {
    fake.processes.running_list = velmora::testkit::captured(exit_code, output);
  }
  fake.processes.elevated = fake.processes.running_list;
  switch (faults >> 6) {
    case 1:
      fake.processes.full_list = velmora::testkit::captured(0, "velmora\r\n");
      break;
    case 2:
      fake.processes.full_list = fake.processes.running_list;
      break;
    case 3:
      fake.processes.full_list = velmora::Failure{capture_failure};
      break;
    default:
      break;
  }
  if (probe_fails) {
    fake.processes.probe = velmora::Failure{kTimedOut};
  } else {
    fake.processes.probe = std::uint32_t{bit(1) ? 0u : 1u};
  }
  fake.processes.stop = fake.processes.probe;
  if (!bit(2)) fake.processes.launch = velmora::Done{};
  if (bit(4)) fake.files.directory_failure = "Permission denied (os error 13)";
  if (bit(5)) fake.files.write_failure = "No space left on device (os error 28)";
  // The system environment gives only values that are valid text.
  const bool base_set = bit(7) && velmora::fuzz::strict_utf8(base_folder).has_value();
  if (base_set) fake.environment.variables["LOCALAPPDATA"] = base_folder;
  velmora::DogfoodSlot slot;
  if (bit(3)) slot.fill(std::string(kFolder));

  // The boot switcher's folder and what the script left in it: the output as the record of
  // the boot choice (bit 0 none, bit 1 unreadable), or as the account of the run that it
  // writes while it runs (bit 1).
  const std::string boot_folder = joined(base_folder, "Velmora Switch");
  const std::string record = joined(boot_folder, "boot-choice.json");
  const std::string last_run = joined(boot_folder, "last-run.json");
  constexpr std::array<velmora::FolderTrust, 4> kTrust{
      velmora::FolderTrust::own, velmora::FolderTrust::link, velmora::FolderTrust::not_owned,
      velmora::FolderTrust::shared};
  if (boot_command) {
    fake.files.trust[boot_folder] = kTrust[faults >> 6];
    if (fault(2)) fake.files.trust_failure = std::string(kAccessDenied);
  }
  if (command == "boot_choice") {
    if (!bit(0)) fake.files.files[record] = output;
    if (bit(1)) fake.files.read_refusals[record] = std::string(kAccessDenied);
  }
  if (bit(1)) {
    fake.processes.during_elevated = [&fake, &last_run, &output] {
      fake.files.files[last_run] = output;
    };
  }
  // The system's start, moved by up to two minutes either way, or unknown.
  const std::int64_t started = kStarted + (static_cast<std::int64_t>(exit_byte) - 128);
  fake.environment.started =
      fault(5)
          ? std::nullopt
          : std::optional(std::chrono::system_clock::time_point(std::chrono::seconds(started)));

  json args = json::parse(args_text, nullptr, false);
  if (args.is_discarded()) args = nullptr;
  if (fault(5) && args.is_object() && args.contains("content")) {
    const auto delta = static_cast<std::ptrdiff_t>(exit_byte) - 128;
    args["content"] = std::string(velmora::kDogfoodContentLimit + delta, 'x');
  }

  const velmora::Dispatcher dispatcher(fake.platform(), slot);
  const auto answer = dispatcher.dispatch(command, args);

  bool known = false;
  for (std::string_view name : kCommands) known = known || command == name;
  if (known) FUZZ_CHECK(answer.has_value());

  if (!answer) {
    FUZZ_CHECK(!known);
    FUZZ_CHECK(fake.processes.runs.empty() && fake.files.writes == 0);
    // The caller answers with this text; it must survive the trip as a JSON string.
    const json text =
        parsed_answer(velmora::failure_answer(velmora::unknown_command_text(command)));
    if (velmora::fuzz::strict_utf8(command)) {
      FUZZ_CHECK(text.get<std::string>() == velmora::unknown_command_text(command));
    }
    return;
  }
  if (!known) {
    // A command this oracle does not know yet: named like one, and answering as every one does.
    FUZZ_CHECK(command_like(command));
    parsed_answer(*answer);
    return;
  }

  const json value = parsed_answer(*answer);
  // A command that threw answers with its own failure, and only then.
  const bool thrown =
      !answer->success &&
      (value == command + ": " + velmora::kOutOfMemory ||
       value.get<std::string>().starts_with(command + ": " + velmora::kUnexpectedError));
  if (!throws) FUZZ_CHECK(!thrown);
  if (thrown) return;
  const bool argument_failure =
      !answer->success && value.get<std::string>().starts_with(command + ": ");
  if (argument_failure) {
    FUZZ_CHECK(fake.processes.runs.empty() && fake.files.writes == 0);
    FUZZ_CHECK(fake.files.created_directories.empty());
    return;
  }

  if (command == "status" || command == "open_desktop" || command == "close_desktop") {
    check_desktop_command(command, *answer, value, fake.processes);
  } else if (command == "restart_into_velmora" || command == "clear_boot_choice") {
    check_elevated_command(command, args, *answer, value, fake, base_folder);
  } else if (command == "boot_choice") {
    // Only read: nothing runs, nothing is written.
    FUZZ_CHECK(fake.processes.runs.empty() && fake.files.writes == 0);
    FUZZ_CHECK(fake.files.created_directories.empty() && fake.files.removed.empty());
    FUZZ_CHECK(answer->success);
    // Pending exactly while the record that the script left in the user's own folder names
    // an entry and a time after the system's last start.
    std::optional<std::string> entry;
    const bool readable = base_set && absolute_windows_path(base_folder) && !fault(2) &&
                          kTrust[faults >> 6] == velmora::FolderTrust::own && !bit(0) && !bit(1) &&
                          output.size() <= velmora::kLeftFileLimit;
    const json left = readable ? json::parse(output, nullptr, false) : json();
    if (left.is_object() && left.contains("set") && left["set"].is_string() &&
        left.contains("entry") && left["entry"].is_string()) {
      const auto set = utc_seconds(left["set"].get<std::string>());
      if (set && !fault(5) && *set > started) entry = left["entry"].get<std::string>();
    }
    if (entry) {
      FUZZ_CHECK(member_names(answer->json) == std::vector<std::string>({"pending", "entry"}));
      FUZZ_CHECK(value["pending"] == true && value["entry"] == *entry);
    } else {
      FUZZ_CHECK(answer->json == R"({"pending":false})");
    }
  } else if (command == "dogfood_write") {
    if (answer->success) {
      FUZZ_CHECK(value.is_null());
      FUZZ_CHECK(args.at("content").get<std::string>().size() <= velmora::kDogfoodContentLimit);
      const std::string file_name = velmora::dogfood_file_name(args.at("name").get<std::string>());
      FUZZ_CHECK(!velmora::is_windows_device_name(file_name.substr(0, file_name.size() - 5)));
      FUZZ_CHECK(fake.files.files.size() == 1);
      const auto& [path, content] = *fake.files.files.begin();
      FUZZ_CHECK(content == args.at("content").get<std::string>());
      // Directly inside the folder, whatever the name held.
      FUZZ_CHECK(path.starts_with(std::string(kFolder) + "/"));
      FUZZ_CHECK(path.find('/', kFolder.size() + 1) == std::string::npos);
    } else {
      FUZZ_CHECK(fake.files.writes == 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  try {
    check_call(input);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "exception escaped the dispatcher: %s\n", e.what());
    std::abort();
  }
  return 0;
}
