#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::shell::webview2 {

inline constexpr std::string_view kRuntimeRemedy =
    "Velmora Switch needs the Microsoft Edge WebView2 Runtime. Get it from "
    "https://developer.microsoft.com/microsoft-edge/webview2/ and start Velmora Switch again.";

// Why no web view can be had on this PC, or nothing when a runtime is installed.
std::optional<std::string> missing_runtime();

}  // namespace velmora::shell::webview2
