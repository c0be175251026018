#include "shell/bridge.h"

#include <cstdint>
#include <vector>

namespace velmora {
// bridge_script.js, with @KEY@, @LANGUAGE@ and @TRANSPORT@ still to fill in.
extern const std::string_view kBridgeScript;
}  // namespace velmora

namespace velmora::shell {
namespace {

using nlohmann::json;

void replace_once(std::string& text, std::string_view placeholder, std::string_view value) {
  text.replace(text.find(placeholder), placeholder.size(), value);
}

// Reads the key exactly where the bridge script writes it: the first member, a string without
// escapes, with no blanks around. Looks at no more of the message than that, so that a
// stranger's message costs nothing however large it is.
std::optional<std::string_view> leading_key(std::string_view message, std::size_t longest) {
  constexpr std::string_view kOpening = R"({"key":")";
  if (!message.starts_with(kOpening)) return std::nullopt;
  const std::string_view rest = message.substr(kOpening.size(), longest + 1);
  const std::size_t end = rest.find_first_of("\"\\");
  if (end == std::string_view::npos || rest[end] != '"') return std::nullopt;
  return rest.substr(0, end);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of a "\uXXXX" escape that starts at `at`, if there is one.
std::optional<std::uint16_t> escaped_unit(std::string_view text, std::size_t at) {
  if (text.substr(at, 2) != "\\u" || at + 6 > text.size()) return std::nullopt;
  unsigned unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    const int digit = hex_value(text[i]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<unsigned>(digit);
  }
  return static_cast<std::uint16_t>(unit);
}

bool is_high_surrogate(std::uint16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(std::uint16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Where an escaped unpaired surrogate stands (JSON.stringify writes a lone half as "\ud800"),
// which the JSON reader would refuse the whole call for. Malformed text is left for the reader.
std::vector<std::size_t> lone_surrogates(std::string_view text) {
  std::vector<std::size_t> found;
  bool in_string = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const char c = text[at];
    if (!in_string) {
      in_string = c == '"';
    } else if (c == '"') {
      in_string = false;
    } else if (c == '\\') {
      const std::optional<std::uint16_t> unit = escaped_unit(text, at);
      if (!unit) {
        ++at;  // a one-letter escape; "\"" must not end the string
        continue;
      }
      if (is_high_surrogate(*unit)) {
        const std::optional<std::uint16_t> next = escaped_unit(text, at + 6);
        if (next && is_low_surrogate(*next)) {
          at += 11;
          continue;
        }
      }
      if (is_high_surrogate(*unit) || is_low_surrogate(*unit)) found.push_back(at);
      at += 5;
    }
  }
  return found;
}

}  // namespace

std::string Bridge::script(std::string_view transport, std::string_view language) const {
  std::string text(kBridgeScript);
  replace_once(text, "@KEY@", key_);
  // A language tag is letters, digits and '-': nothing in it ends the string it goes into.
  replace_once(text, "@LANGUAGE@", language);
  replace_once(text, "@TRANSPORT@", transport);
  return text;
}

bool Bridge::admits(std::string_view start) const {
  const std::optional<std::string_view> key = leading_key(start, key_.size());
  return key && keys_match(*key, key_);
}

Answer Bridge::handle(std::string_view message) const {
  if (!admits(message)) return failure_answer(kCallRefused);
  // From here on the sender holds the key: only the bridge script does. What it sends wrong
  // gets an answer that says so, not one that looks like a refused stranger.
  if (message.size() > kMaxCallBytes) return failure_answer(kCallTooLarge);
  if (!nests_within(message, kMaxCallDepth)) return failure_answer(kCallTooDeep);
  // A lone half reads as U+FFFD, as it does in a child's output; the escape keeps its length.
  std::string patched;
  if (const std::vector<std::size_t> lone = lone_surrogates(message); !lone.empty()) {
    patched.assign(message);
    for (const std::size_t at : lone) patched.replace(at + 2, 4, "FFFD");
    message = patched;
  }

  const json call = json::parse(message, nullptr, false);
  if (!call.is_object()) return failure_answer(kCallRefused);
  // Only the bridge script holds the key, and it always sends a command name.
  const auto command = call.find("command");
  if (command == call.end() || !command->is_string()) return failure_answer(kCallRefused);
  const std::string& name = command->get_ref<const std::string&>();

  const auto args = call.find("args");
  const json no_args;
  std::optional<Answer> answer = route_(name, args == call.end() ? no_args : *args);
  if (!answer) return failure_answer(unknown_command_text(name));
  return std::move(*answer);
}

bool keys_match(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i]) ^ static_cast<unsigned char>(expected[i]);
  }
  return difference == 0;
}

}  // namespace velmora::shell
