#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::shell::webview2 {

// Why no web view can be had on this PC, or nothing when a runtime is installed.
std::optional<std::string> missing_runtime();

}  // namespace velmora::shell::webview2
