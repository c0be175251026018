#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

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

// The reply to one web message {id, call}, as JSON text {id, success, json}; nothing when the
// message carries no call number to answer. `receive` answers the call's own text.
std::optional<std::string> answer_web_message(
    const std::function<Answer(std::string_view call)>& receive, std::string_view message);

}  // namespace velmora::shell::webview2
