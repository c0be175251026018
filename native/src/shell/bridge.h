#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/expected.h"
#include "core/dispatcher.h"

namespace velmora::shell {

// Finds the command and answers it; nothing when there is no such command.
using CommandRouter =
    std::function<std::optional<Answer>(std::string_view command, const nlohmann::json& args)>;

inline constexpr std::string_view kCallRefused = "call refused";
// Every report that dogfood_write takes (16 MiB) fits, even with each byte escaped as \u00XX.
inline constexpr std::size_t kMaxCallBytes = 128u << 20;
inline constexpr std::string_view kCallTooLarge = "the call is larger than 128 MiB";
// The call object, its arguments and far more than any command's argument needs.
inline constexpr std::size_t kMaxCallDepth = 64;
inline constexpr std::string_view kCallTooDeep = "the call is nested more than 64 levels deep";
// The bytes at a call's start that show whether it carries the key: the bridge script's opening
// {"key":", the key (64 hex digits) and its closing quote, with room to spare.
inline constexpr std::size_t kCallStartBytes = 128;
// What the calls that wait for the command thread may hold together. The page makes a few small
// calls at a time; a call that finds none waiting is taken whatever its size (kMaxCallBytes
// bounds it), so that one large report still goes, and one that would take the waiting calls
// over this is refused at once, so that a page that floods the bridge cannot fill the memory.
inline constexpr std::size_t kMaxWaitingCallBytes = 4u << 20;
inline constexpr std::string_view kCallsWaiting = "call refused: too many calls waiting";

// The page side and the native side of the command bridge, apart from the transport. A call
// travels as the JSON text {"key":…,"command":…,"args":…}; the answer goes back as
// {success, json}, where json is the answer's own JSON text, untouched.
class Bridge {
 public:
  Bridge(std::string key, CommandRouter route) : key_(std::move(key)), route_(std::move(route)) {}

  // The script to run before any page script. `transport` is a JavaScript expression for a
  // function that returns a send function: send(text) -> Promise<{success, json}>; `language`
  // is the run's language tag (base/language.h), which the page finds as
  // velmoraShell.language.
  std::string script(std::string_view transport, std::string_view language) const;

  // Whether a call that begins with `start` carries the key; `start` is the call's first
  // kCallStartBytes bytes, or all of it when it is shorter. Reads nothing past the key.
  bool admits(std::string_view start) const;

  // Answers one message from the page; exactly one answer for every message. A message whose
  // first member is not the key is refused before anything of it is read further.
  Answer handle(std::string_view message) const;

 private:
  std::string key_;
  CommandRouter route_;
};

// 256 bits from the operating system's random source, as 64 hex digits.
Expected<std::string> draw_bridge_key();

// False when `text` opens more than `levels` arrays or objects inside each other, strings
// aside. Reads without building anything, so that it can run before a JSON reader does; in
// UTF-8 or, as a web view hands it over, in UTF-16.
template <class Char>
bool nests_within(std::basic_string_view<Char> text, std::size_t levels) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const Char c = text[at];
    if (in_string) {
      if (c == Char('"')) in_string = false;
      if (c == Char('\\')) ++at;
    } else if (c == Char('"')) {
      in_string = true;
    } else if (c == Char('{') || c == Char('[')) {
      if (++depth > levels) return false;
    } else if ((c == Char('}') || c == Char(']')) && depth > 0) {
      --depth;
    }
  }
  return true;
}
inline bool nests_within(std::string_view text, std::size_t levels) {
  return nests_within<char>(text, levels);
}

// Takes the same time for every key of the expected length.
bool keys_match(std::string_view given, std::string_view expected);

}  // namespace velmora::shell
