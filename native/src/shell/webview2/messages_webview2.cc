#include "shell/webview2/messages_webview2.h"

#include <utility>

#include "shell/bridge.h"

namespace velmora::shell::webview2 {

std::string response_headers(const PageResponse& response) {
  std::string headers = "Content-Type: ";
  headers += response.content_type;
  headers += "\r\n";
  headers += kPolicyHeader;
  headers += ": ";
  headers += response.policy;
  return headers;
}

PageResponse unbuildable_response() {
  return PageResponse{500, "Internal Server Error", "text/plain; charset=utf-8", ""};
}

std::optional<WebCall> read_web_message(std::string_view message) {
  using nlohmann::json;
  // Any page may post anything here. The envelope is flat and its call travels as a string, at
  // most twice the call's own size once escaped; nothing else is worth reading into memory.
  if (message.size() > 2 * kMaxCallBytes + 64 || !nests_within(message, 2)) return std::nullopt;
  json envelope = json::parse(message, nullptr, false);
  if (!envelope.is_object()) return std::nullopt;
  const auto id = envelope.find("id");
  if (id == envelope.end() || !id->is_number_integer()) return std::nullopt;
  WebCall web_call{*id, std::nullopt};
  const auto call = envelope.find("call");
  // Moved, not copied: the call is nearly all of the message, which may be large.
  if (call != envelope.end() && call->is_string()) {
    web_call.call = std::move(call->get_ref<std::string&>());
  }
  return web_call;
}

std::string web_reply(const nlohmann::json& id, const Answer& answer) {
  using nlohmann::json;
  const json reply{{"id", id}, {"success", answer.success}, {"json", answer.json}};
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace velmora::shell::webview2
