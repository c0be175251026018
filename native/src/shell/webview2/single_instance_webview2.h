#pragma once

#include <functional>
#include <string_view>

#include <windows.h>

namespace velmora::shell::webview2 {

// One running program per user session; a second start hands over to the first.
inline constexpr std::wstring_view kInstanceMutexPrefix = L"Local\\";

// How long a second start waits for the running program's window: a double click starts two,
// and the first may still be making its window.
inline constexpr ULONGLONG kRunningWindowWaitMs = 5000;

// A second start: hands `text` (its requests) to the running program's window and brings that
// window to the front, restored if minimized. Waits up to kRunningWindowWaitMs for a window
// that takes it, calling `waiting` once when the first look found none; false when none did.
bool hand_over_to_running_window(std::string_view text, const std::function<void()>& waiting);

}  // namespace velmora::shell::webview2
