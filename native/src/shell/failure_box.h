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

// What a second start says when the running program shows no window that takes its hand-over,
// and what the user can do about it, in `language`.
std::string running_without_window_text(std::string_view language);
std::string running_without_window_remedy(std::string_view language);

// The box's text: the program's own words in `language`, then the report as it came, which
// names what failed in the words of the program and of the system, then the remedy, if any.
// A box that tells of the program already running is no failure of its own: it has no such words.
std::string failure_box_text(std::string_view language, std::string_view report,
                             std::string_view remedy, bool failed = true);

}  // namespace velmora::shell
