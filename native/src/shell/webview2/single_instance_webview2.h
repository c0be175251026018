#pragma once

#include <string_view>

namespace velmora::shell::webview2 {

// One running program per user session; a second start hands over to the first.
inline constexpr std::wstring_view kInstanceMutexPrefix = L"Local\\";

// A second start: the first one's window comes to the front, restored if minimized. The first
// may still be making it.
void bring_running_window_forward();

}  // namespace velmora::shell::webview2
