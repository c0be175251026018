// velmora, the command line: parses the arguments, runs the command of the same meaning
// through the program's dispatcher and tells a person (or, with --json, a script) the answer.

#include "cli/cli.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>

#include "app_config.h"
#include "core/dogfood.h"

namespace velmora::cli {
namespace {

using nlohmann::json;

constexpr std::string_view kLockFileName = "restart.lock";

enum class Verb { status, open, close, restart, boot_choice, keep_windows };

struct VerbName {
  Verb verb;
  std::string_view name;
};
// Names are compared exactly, so "Status" is unknown. A new verb needs a row here and a case in
// Session::run.
constexpr VerbName kVerbs[] = {{Verb::status, "status"},
                               {Verb::open, "open"},
                               {Verb::close, "close"},
                               {Verb::restart, "restart"},
                               {Verb::boot_choice, "boot-choice"},
                               {Verb::keep_windows, "keep-windows"}};

// Unless help or version is set, parse returns a request only with verb filled in, and
// Session::run dereferences it on that ground. verb_name keeps the word as typed, for messages.
struct Request {
  std::optional<Verb> verb;
  std::string verb_name;
  bool json = false;
  bool help = false;
  bool version = false;
  bool dry_run = false;
  bool yes = false;
};

// The request, or what is wrong with the command line.
std::variant<Request, std::string> parse(const std::vector<std::string>& args, const Texts& texts) {
  Request request;
  // Options are collected first and judged after the loop, because their validity depends on the
  // verb, which may come later, as in "--yes restart".
  std::vector<std::string> options;
  std::optional<std::string> extra;
  for (const std::string& arg : args) {
    if (arg == "--json") {
      request.json = true;
    } else if (arg == "--help") {
      request.help = true;
    } else if (arg == "--version") {
      request.version = true;
    } else if (arg.size() > 1 && arg.front() == '-') {
      // The size test lets a lone "-" through as an ordinary word.
      options.push_back(arg);
    } else if (request.verb_name.empty()) {
      request.verb_name = arg;
    } else if (!extra) {
      extra = arg;
    }
  }
  // Help and version win over any mistake in the rest of the line; verb stays unset in that case.
  if (request.help || request.version) return request;
  if (request.verb_name.empty()) return texts.get(Text::no_command);
  for (const VerbName& known : kVerbs) {
    if (known.name == request.verb_name) request.verb = known.verb;
  }
  if (!request.verb) return texts.get(Text::unknown_command, {{"command", request.verb_name}});
  for (const std::string& option : options) {
    if (request.verb == Verb::restart && option == "--dry-run") {
      request.dry_run = true;
    } else if (request.verb == Verb::restart && option == "--yes") {
      request.yes = true;
    } else {
      return texts.get(Text::unknown_option, {{"option", option}, {"command", request.verb_name}});
    }
  }
  if (extra) return texts.get(Text::extra_argument, {{"argument", *extra}});
  return request;
}

// After `patience` without an answer, says on a terminal's standard error what the command
// waits for; until it goes, which is when the answer has come.
class WaitNote {
 public:
  // Without a line to say or a terminal to say it on, no thread starts and the destructor returns
  // at once. The thread uses this object and the console, so both must live until it is joined.
  WaitNote(Console& console, std::string line, std::chrono::milliseconds patience) {
    if (line.empty() || !console.error_is_terminal()) return;
    thread_ = std::thread([this, &console, line = std::move(line), patience] {
      std::unique_lock lock(mutex_);
      // The predicate covers an answer that comes before the wait begins as well as spurious
      // wake-ups: in both cases done_ decides, not the notification.
      if (!answered_.wait_for(lock, patience, [this] { return done_; })) {
        (void)console.write_error(line);
      }
    });
  }
  WaitNote(const WaitNote&) = delete;
  WaitNote& operator=(const WaitNote&) = delete;
  ~WaitNote() {
    if (!thread_.joinable()) return;
    {
      // Setting done_ under the mutex keeps the change from falling between the thread's check and
      // its sleep; the notification would then be lost and the join would last the whole patience.
      const std::lock_guard lock(mutex_);
      done_ = true;
    }
    answered_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable answered_;
  bool done_ = false;
  std::thread thread_;
};

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  // The cast is needed because std::tolower is undefined for negative values, which bytes beyond
  // ASCII are where char is signed.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

// Whether the answer is one of the language's words for yes (a comma-separated list).
bool is_yes(std::string_view answer, const Texts& texts) {
  const std::string typed = ascii_lower(trimmed(answer));
  // Without this, an empty entry in the word list, say after a trailing comma, would turn a bare
  // Enter into a yes.
  if (typed.empty()) return false;
  const std::string words = texts.get(Text::restart_yes);
  std::size_t start = 0;
  // For "y,yes" start goes 0, 2, 6: the last word ends at size 5, and 5 + 1 ends the loop. substr
  // never sees a start beyond the size.
  while (start <= words.size()) {
    std::size_t end = words.find(',', start);
    if (end == std::string::npos) end = words.size();
    if (ascii_lower(trimmed(std::string_view(words).substr(start, end - start))) == typed) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

// Runs one verb: call() fetches the answer, and finish() prints it and gives the exit status.
// Failures are worded in English up to finish(), which alone translates them for a person. Request
// and surroundings are held by reference and must outlive the session.
class Session {
 public:
  Session(const Request& request, const Surroundings& world) : request_(request), world_(world) {}

  int run() {
    switch (*request_.verb) {
      case Verb::status:
        return finish(call("status", nullptr, Text::waiting_for_wsl),
                      [&](const json& value) { return status_text(value); });
      case Verb::open:
        return finish(call("open_desktop", nullptr, Text::waiting_for_wsl),
                      [&](const json&) { return line(Text::opened); });
      case Verb::close:
        return finish(call("close_desktop", nullptr, Text::waiting_for_wsl),
                      [&](const json&) { return line(Text::closed); });
      case Verb::restart:
        return restart();
      case Verb::boot_choice:
        // Without a text to wait with, WaitNote gets an empty line and starts no thread.
        return finish(call("boot_choice", nullptr, std::nullopt),
                      [&](const json& value) { return boot_choice_text(value); });
      case Verb::keep_windows: {
        // The lock lives until finish() has returned, so the answer is printed before another run
        // can get in. It may hold a null pointer, when there is no folder for it; the command then
        // runs unlocked.
        auto lock = take_lock();
        if (!lock) return finish(failure_answer(lock.error()), nullptr);
        return finish(call("clear_boot_choice", nullptr, Text::waiting_for_prompt),
                      [&](const json&) { return line(Text::kept_windows); });
      }
    }
    return kFailed;
  }

 private:
  using Describe = std::function<std::string(const json&)>;

  std::string line(Text id, std::initializer_list<Placeholder> values = {}) const {
    return world_.texts.get(id, values) + "\n";
  }

  // A failure of the command line's own, worded as a command's: in English, which a script
  // reads, and shown to a person in their language as any other.
  Answer refusal(Text id, std::initializer_list<Placeholder> values = {}) const {
    return failure_answer(english_.get(id, values));
  }

  Answer call(std::string_view command, const json& args, std::optional<Text> waits_for) {
    std::optional<Answer> answer;
    {
      // The note lives for this block only. Its destructor joins the thread before the answer is
      // used, so a waiting line cannot appear after or within the answer's text.
      const WaitNote note(world_.console, waits_for ? line(*waits_for) : std::string(),
                          world_.patience);
      answer = world_.dispatch(command, args);
    }
    if (!answer) return refusal(Text::unavailable, {{"command", request_.verb_name}});
    return std::move(*answer);
  }

  // The held lock, or nothing where there is no folder to hold one in; a failure when
  // another holds it or the file cannot be had.
  Expected<std::unique_ptr<HeldLock>> take_lock() {
    const auto path = restart_lock_path(world_.files, world_.environment);
    if (!path) return std::unique_ptr<HeldLock>();
    auto held = world_.locks.try_lock(*path);
    if (!held) return Failure{held.error()};
    // A null pointer from try_lock means another holder, which is a failure; the null pointer
    // returned above means no lock is possible, and callers go on.
    if (!*held) return Failure{english_.get(Text::restart_busy)};
    return std::move(held).value();
  }

  int restart() {
    // Taken before the question, so that a second restart is refused at once and not after the
    // person has answered.
    auto lock = take_lock();
    if (!lock) return finish(failure_answer(lock.error()), nullptr);
    if (!request_.dry_run && !request_.yes) {
      // Checked before anything is read, so a "y" piped in does not count as consent.
      if (!world_.console.input_is_terminal()) {
        return finish(refusal(Text::restart_no_terminal), nullptr);
      }
      (void)world_.console.write_error(world_.texts.get(Text::restart_question));
      const auto typed = world_.console.read_line();
      // At the end of input no Enter has ended the question's line, so the refusal would otherwise
      // stand right behind it.
      if (!typed) (void)world_.console.write_error("\n");
      if (!typed || !is_yes(*typed, world_.texts)) {
        return finish(refusal(Text::restart_declined), nullptr);
      }
    }
    return finish(
        call("restart_into_velmora", json{{"dryRun", request_.dry_run}}, Text::waiting_for_prompt),
        [&](const json& value) {
          if (value == "rebooting") return line(Text::restarting);
          if (value == "linux-entry-found") return line(Text::restart_entry_found);
          // An answer that is neither known word is shown as its JSON text and still counts as
          // done.
          return value.dump() + "\n";
        });
  }

  std::string status_text(const json& value) const {
    // The object test must come first, since value() throws on any other type; it also catches the
    // discarded value that finish() passes for text that is not JSON.
    if (!value.is_object() || !value.value("installed", false)) {
      std::string text = line(Text::status_not_set_up);
      // As WSL said it, untranslated; the program's own words for a missing WSL in the language.
      if (value.is_object() && value.contains("detail") && value["detail"].is_string()) {
        const std::string detail = value["detail"].get<std::string>();
        text += detail == english_.get(Text::no_wsl) ? line(Text::no_wsl) : detail + "\n";
      }
      return text;
    }
    return line(value.value("running", false) ? Text::status_open : Text::status_closed);
  }

  std::string boot_choice_text(const json& value) const {
    if (value.is_object() && value.value("pending", false) && value.contains("entry") &&
        value["entry"].is_string()) {
      return line(Text::boot_choice_pending, {{"entry", value["entry"].get<std::string>()}});
    }
    return line(Text::boot_choice_none);
  }

  // Prints the answer, for a script or for a person, and gives the exit status.
  int finish(const Answer& answer, const Describe& describe) {
    const json value = json::parse(answer.json, nullptr, false);
    std::string failure;
    if (!answer.success) {
      // A failure is normally a JSON string, so "\"x\"" is unwrapped to x before the look-up in
      // the person's language. Anything else is looked up as its raw text.
      failure = world_.texts.failure(value.is_string() ? value.get<std::string>() : answer.json);
      failure += "\n";
    }
    bool written = true;
    if (request_.json) {
      // Written as the command gave it, not from the parsed value, so key order and the English
      // wording reach the script unchanged.
      written = world_.console.write_output(answer.json + "\n");
    } else if (answer.success && describe) {
      // Callers with a failure in hand pass nullptr for describe, which makes an empty function
      // that must not be called.
      written = world_.console.write_output(describe(value));
    }
    if (!answer.success) (void)world_.console.write_error(failure);
    if (!written) {
      (void)world_.console.write_error(world_.texts.get(Text::not_written));
      // Even a command that succeeded counts as failed here, so a script does not take lost output
      // for an answer.
      return kFailed;
    }
    return answer.success ? kDone : kFailed;
  }

  const Request& request_;
  const Surroundings& world_;
  // Default-constructed, hence English: it words the refusals and lets status_text recognise the
  // program's own text for a missing WSL.
  const Texts english_;
};

}  // namespace

std::optional<std::string> restart_lock_path(FileSystem& files, const Environment& environment) {
  const PathStyle style = files.path_style();
  const auto base = environment.get("LOCALAPPDATA");
  // A relative path would tie the lock to the current directory, and two runs from different
  // directories would not see each other's.
  if (!base || !is_absolute_path(*base, style)) return std::nullopt;
  const std::string folder = join_path(*base, app_config::kProductName, style);
  // Created first because a first run has no folder yet; the trust check after it then covers a
  // new folder and one that was already there alike.
  if (!files.create_directories(folder)) return std::nullopt;
  const auto trust = files.folder_trust(folder);
  if (!trust || *trust != FolderTrust::own) return std::nullopt;
  return join_path(folder, kLockFileName, style);
}

int run(const std::vector<std::string>& args, const Surroundings& world) {
  const auto parsed = parse(args, world.texts);
  if (const auto* problem = std::get_if<std::string>(&parsed)) {
    (void)world.console.write_error("velmora: " + *problem + "\n\n" + world.texts.get(Text::help));
    return kUsage;
  }
  const Request& request = std::get<Request>(parsed);
  if (request.help) {
    return world.console.write_output(world.texts.get(Text::help)) ? kDone : kFailed;
  }
  if (request.version) {
    const std::string text =
        request.json
            ? json{{"product", app_config::kProductName}, {"version", app_config::kVersion}}.dump()
            : world.texts.get(Text::version, {{"product", app_config::kProductName},
                                              {"version", app_config::kVersion}});
    return world.console.write_output(text + "\n") ? kDone : kFailed;
  }
  return Session(request, world).run();
}

}  // namespace velmora::cli
