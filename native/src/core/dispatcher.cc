/*
 * Matches a command name, reads the arguments that command needs, runs it on the platform and
 * packs the outcome into one answer. `dispatch` is the outer barrier: it calls `route` and turns
 * an exception into a failure answer that starts with the command's name. `route` picks the
 * command, and a bad argument returns from there before the command starts. Success values are
 * already encoded when they are wrapped, while failure texts become JSON strings on the way out.
 */
#include "core/dispatcher.h"

#include <exception>
#include <new>

#include "core/boot_choice.h"
#include "core/desktop.h"
#include "core/restart.h"

namespace velmora {
namespace {

using nlohmann::json;

// Bytes that are not valid UTF-8 become U+FFFD; with the library's default handler, `dump` would
// throw on them.
std::string json_string(std::string_view text) {
  return json(std::string(text)).dump(-1, ' ', false, json::error_handler_t::replace);
}

Answer success_answer(std::string json_value) {
  return Answer{true, std::move(json_value)};
}

// Reads one argument of the expected JSON type, or says why it cannot.
template <class T>
Expected<T> argument(std::string_view command, const json& args, const char* key) {
  const auto prefix = [&] { return std::string(command) + ": "; };
  // Null or array arguments count as a missing key, and `at` below is reached only when the key
  // exists, so it does not throw.
  if (!args.is_object() || !args.contains(key)) {
    return Failure{prefix() + "missing argument \"" + key + "\""};
  }
  const json& value = args.at(key);
  // Types are not converted: for "dryRun" both 0 and "false" are refused instead of being taken to
  // mean false.
  if constexpr (std::is_same_v<T, bool>) {
    if (!value.is_boolean())
      return Failure{prefix() + "argument \"" + key + "\" must be a boolean"};
    return value.get<bool>();
  } else {
    if (!value.is_string()) return Failure{prefix() + "argument \"" + key + "\" must be a string"};
    return value.get<std::string>();
  }
}

template <class T>
Answer answer_from(const Expected<T>& outcome, std::string (*encode)(const T&)) {
  if (!outcome) return failure_answer(outcome.error());
  return success_answer(encode(*outcome));
}

std::string encode_status(const DesktopStatus& status) {
  return to_json(status);
}
std::string encode_text(const std::string& text) {
  return json_string(text);
}
std::string encode_null(const Done&) {
  return "null";
}

}  // namespace

std::string unknown_command_text(std::string_view name) {
  // Characters are counted by their first bytes, so the cut never splits one.
  std::size_t characters = 0;
  for (std::size_t at = 0; at < name.size(); ++at) {
    // Bytes of the form 10xxxxxx continue a character and are not counted.
    if ((static_cast<unsigned char>(name[at]) & 0xC0) == 0x80) continue;
    // The count before the increment is compared, so the cut falls on the first byte of character
    // 65: with 64 letters and then "b", `at` is 64 and "b" is dropped.
    if (characters++ == kUnknownNameShown) {
      return "unknown command \"" + std::string(name.substr(0, at)) + "\xE2\x80\xA6\"";  // …
    }
  }
  return "unknown command \"" + std::string(name) + "\"";
}

Answer failure_answer(std::string_view text) {
  return Answer{false, json_string(text)};
}

std::optional<Answer> Dispatcher::dispatch(std::string_view command, const json& args) const {
  try {
    // The handler for bad_alloc stands ahead of the one for std::exception, its base class, which
    // would otherwise take it and give the general text.
    return route(command, args);
  } catch (const std::bad_alloc&) {
    return failure_answer(std::string(command) + ": " + kOutOfMemory);
  } catch (const std::exception& error) {
    return failure_answer(std::string(command) + ": " + kUnexpectedError + " (" + error.what() +
                          ")");
  } catch (...) {
    return failure_answer(std::string(command) + ": " + kUnexpectedError);
  }
}

std::optional<Answer> Dispatcher::route(std::string_view command, const json& args) const {
  if (command == "status") return success_answer(to_json(status(platform_.processes)));
  if (command == "open_desktop")
    return answer_from(open_desktop(platform_.processes), encode_status);
  if (command == "close_desktop")
    return success_answer(to_json(close_desktop(platform_.processes)));
  if (command == "restart_into_velmora") {
    const auto dry_run = argument<bool>(command, args, "dryRun");
    if (!dry_run) return failure_answer(dry_run.error());
    return answer_from(restart_into_velmora(platform_, *dry_run), encode_text);
  }
  if (command == "boot_choice") return success_answer(to_json(boot_choice(platform_)));
  if (command == "clear_boot_choice") {
    return answer_from(clear_boot_choice(platform_), encode_text);
  }
  if (command == "dogfood_write") {
    // The name is checked before the content, so a call that lacks both is told about the name.
    const auto name = argument<std::string>(command, args, "name");
    if (!name) return failure_answer(name.error());
    const auto content = argument<std::string>(command, args, "content");
    if (!content) return failure_answer(content.error());
    return answer_from(dogfood_write(dogfood_, platform_.files, *name, *content), encode_null);
  }
  // An empty result, unlike a failure answer, tells the caller that no command ran.
  return std::nullopt;
}

}  // namespace velmora
