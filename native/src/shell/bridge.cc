#include "shell/bridge.h"

namespace velmora {
// bridge_script.js, with @KEY@ and @TRANSPORT@ still to fill in.
extern const std::string_view kBridgeScript;
}  // namespace velmora

namespace velmora::shell {
namespace {

using nlohmann::json;

void replace_once(std::string& text, std::string_view placeholder, std::string_view value) {
  text.replace(text.find(placeholder), placeholder.size(), value);
}

}  // namespace

std::string Bridge::script(std::string_view transport) const {
  std::string text(kBridgeScript);
  replace_once(text, "@KEY@", key_);
  replace_once(text, "@TRANSPORT@", transport);
  return text;
}

Answer Bridge::handle(std::string_view message) const {
  const json call = json::parse(message, nullptr, false);
  if (!call.is_object()) return failure_answer(kCallRefused);
  const auto key = call.find("key");
  if (key == call.end() || !key->is_string() ||
      !keys_match(key->get_ref<const std::string&>(), key_)) {
    return failure_answer(kCallRefused);
  }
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
