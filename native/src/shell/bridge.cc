#include "shell/bridge.h"

namespace velmora::shell {
namespace {

using nlohmann::json;

// The key stays in this closure; both globals hold the same frozen invoke, and every failure
// reaches the page as a plain string.
constexpr std::string_view kBridgeScript = R"js((() => {
  "use strict";
  const key = "@KEY@";
  const send = (@TRANSPORT@)();
  const textOf = (error) =>
    typeof error === "string" ? error : String(error && error.message !== undefined ? error.message : error);
  const invoke = (command, args) =>
    new Promise((resolve) => {
      resolve(send(JSON.stringify({ key, command: String(command), args: args === undefined ? null : args })));
    })
      .then((reply) => {
        const value = JSON.parse(reply.json);
        if (reply.success) return value;
        throw String(value);
      })
      .catch((error) => {
        throw textOf(error);
      });
  const define = (name, value) =>
    Object.defineProperty(window, name, { value: Object.freeze(value), writable: false, configurable: false });
  define("__velmoraBridge", { invoke });
  define("velmoraShell", { core: Object.freeze({ invoke }) });
})();
)js";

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
