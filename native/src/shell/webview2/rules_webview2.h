#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "shell/assets.h"
#include "shell/bridge.h"

// The WebView2 backend's own rules, apart from the web view: where the page lives, what a
// response carries and how bridge messages travel.
namespace velmora {
// bridge_transport.js: the bridge's transport in the page, through chrome.webview.
extern const std::string_view kWebView2Transport;
}  // namespace velmora

namespace velmora::shell::webview2 {

inline constexpr std::string_view kOrigin = "https://velmora.localhost";
inline constexpr wchar_t kOriginFilter[] = L"https://velmora.localhost/*";

// Whether the address lies under the application's origin (not merely begins with its name).
bool inside_origin(std::string_view uri);

// The path key of a request for the page ("/index.html"), without query or fragment; nothing
// for an address outside the origin.
std::optional<std::string> page_path_of(std::string_view uri);

// The response's header lines for WebView2, separated by CR LF.
std::string response_headers(const PageResponse& response);

// The reply to one web message, as JSON text; nothing when the message carries no call
// number to answer. Messages from another origin are refused without reaching the bridge.
std::optional<std::string> answer_web_message(const Bridge& bridge, std::string_view source,
                                              std::string_view message);

}  // namespace velmora::shell::webview2
