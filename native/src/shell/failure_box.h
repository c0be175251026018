#pragma once
// What the box of a failure that ends the run says, in the run's language.

#include <string>
#include <string_view>

namespace velmora::shell {

// Where a PC without the WebView2 Runtime gets it.
inline constexpr std::string_view kWebView2RuntimeAddress =
    "https://developer.microsoft.com/microsoft-edge/webview2/";

// What the user can do about a missing WebView2 Runtime, in `language`.
std::string missing_runtime_remedy(std::string_view language);

// The box's text: the program's own words in `language`, then the report as it came, which
// names what failed in the words of the program and of the system, then the remedy, if any.
std::string failure_box_text(std::string_view language, std::string_view report,
                             std::string_view remedy);

}  // namespace velmora::shell
