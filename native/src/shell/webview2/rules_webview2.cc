/*
 * Decides which addresses belong to the page, words its response headers and answers its bridge
 * messages, all on plain text. The origin check stands before both the path lookup and the bridge,
 * and a refused call is answered in the same envelope as a handled one.
 */
#include "shell/webview2/rules_webview2.h"

#include <nlohmann/json.hpp>

namespace velmora::shell::webview2 {

bool inside_origin(std::string_view uri) {
  // The size check keeps the index in range for the bare origin, which counts as outside.
  return uri.starts_with(kOrigin) && uri.size() > kOrigin.size() && uri[kOrigin.size()] == '/';
}

std::optional<std::string> page_path_of(std::string_view uri) {
  if (!inside_origin(uri)) return std::nullopt;
  std::string_view path = uri.substr(kOrigin.size());
  // Without a query or fragment the search gives npos, and substr keeps the whole path.
  path = path.substr(0, path.find_first_of("?#"));
  return std::string(path);
}

std::string response_headers(const PageResponse& response) {
  std::string headers = "Content-Type: ";
  headers += response.content_type;
  headers += "\r\n";
  headers += kPolicyHeader;
  headers += ": ";
  headers += response.policy;
  return headers;
}

std::optional<std::string> answer_web_message(const Bridge& bridge, std::string_view source,
                                              std::string_view message) {
  using nlohmann::json;
  // With exceptions turned off, malformed text becomes a discarded value, which fails the object
  // check below.
  const json envelope = json::parse(message, nullptr, false);
  if (!envelope.is_object()) return std::nullopt;
  const auto id = envelope.find("id");
  if (id == envelope.end() || !id->is_number_integer()) return std::nullopt;

  // The refusal stands unless the checks below pass, so a numbered message gets a reply either
  // way.
  Answer answer = failure_answer(kCallRefused);
  const auto call = envelope.find("call");
  if (inside_origin(source) && call != envelope.end() && call->is_string()) {
    answer = bridge.handle(call->get_ref<const std::string&>());
  }
  const json reply{{"id", *id}, {"success", answer.success}, {"json", std::move(answer.json)}};
  // Invalid UTF-8 in an answer would make a strict dump throw; here it is replaced by U+FFFD.
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace velmora::shell::webview2
