#pragma once

#include <functional>
#include <string_view>

#include <windows.h>

namespace velmora::shell::webview2 {

// One running program per user session; a second start hands over to the first.
inline constexpr std::wstring_view kInstanceMutexPrefix = L"Local\\";

// The box of a second start that found the program running but could not reach its window:
// one still starting, or hanging before its window, or with a window that no longer answers.
inline constexpr std::string_view kRunningWithoutWindow =
    "Velmora Switch seems to be running already, but its window did not appear or does not "
    "respond.";
inline constexpr std::string_view kRunningWithoutWindowRemedy =
    "Wait a moment and start it again, or end velmora-switch.exe in Task Manager.";

// How long a second start waits for the running program's window: a double click starts two,
// and the first may still be making its window.
inline constexpr ULONGLONG kRunningWindowWaitMs = 5000;

// A second start: hands `text` (its requests) to the running program's window and brings that
// window to the front, restored if minimized. Waits up to kRunningWindowWaitMs for a window
// that takes it, calling `waiting` once when the first look found none; false when none did.
bool hand_over_to_running_window(std::string_view text, const std::function<void()>& waiting);

}  // namespace velmora::shell::webview2
