#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/dispatcher.h"
#include "shell/assets.h"
#include "shell/backend.h"

// How responses and bridge messages travel through WebView2, apart from the web view.
namespace velmora {
// bridge_transport_webview2.js: the bridge's transport in the page, through chrome.webview.
extern const std::string_view kWebView2Transport;
}  // namespace velmora

namespace velmora::shell::webview2 {

// The response's header lines for WebView2, separated by CR LF.
std::string response_headers(const PageResponse& response);

// The answer to a request whose own response cannot be built. A request left unanswered goes
// on to the network, where the origin's host, under .localhost, is this PC.
PageResponse unbuildable_response();

// One web message as the bridge's transport writes it, {"id":N,"call":"…"}, read from its head
// only: the call number to answer, and the call's text, still escaped, to the message's end.
// The call is missing when it is not a string (such a call is refused).
struct WebCall {
  nlohmann::json id;
  std::optional<std::wstring_view> escaped_call;
};

// Nothing when the message carries no call number to answer. Reads no more than the head,
// except for a call that is not a string, whose nesting it checks.
std::optional<WebCall> read_web_call(std::wstring_view message);

// The call of a web message, unescaped only as far as the shell reads it: for a call without
// the key, its first characters. It views the message, which must outlive it.
class EscapedCall final : public PageMessage {
 public:
  explicit EscapedCall(std::optional<std::wstring_view> escaped) : escaped_(escaped) {}
  std::optional<std::string> start(std::size_t count) const override;
  // Nothing unless the call is a whole JSON string that ends the envelope.
  std::optional<std::string> text() const override;

 private:
  std::optional<std::wstring_view> escaped_;
};

// The reply to the call of that number, as JSON text {id, success, json}.
std::string web_reply(const nlohmann::json& id, const Answer& answer);

}  // namespace velmora::shell::webview2
