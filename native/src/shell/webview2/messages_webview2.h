#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/dispatcher.h"
#include "shell/assets.h"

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

// One web message {id, call} as it arrives: the call number to answer, and the call's own
// text, which is missing when the call is not text (such a call is refused).
struct WebCall {
  nlohmann::json id;
  std::optional<std::string> call;
};

// Nothing when the message carries no call number to answer.
std::optional<WebCall> read_web_message(std::string_view message);

// The reply to the call of that number, as JSON text {id, success, json}.
std::string web_reply(const nlohmann::json& id, const Answer& answer);

}  // namespace velmora::shell::webview2
