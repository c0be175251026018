#pragma once

#include <string>
#include <string_view>

namespace velmora::shell::webview2 {

// With no window to own it, it comes to the front and stays there, so that it cannot open
// behind the window the user started the program from.
void show_unowned_failure_box(const std::wstring& text);

}  // namespace velmora::shell::webview2
