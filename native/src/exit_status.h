#pragma once

// Every status the program ends with, and why.
namespace velmora::exit_status {

// The main window was closed, or a second start handed over to the running program's window.
inline constexpr int kClosed = 0;
// The main window or its web view could not be had (no WebView2 runtime, for one), or the
// web view was lost for good; the shell's own report says why.
inline constexpr int kWindowFailed = 1;
// A second start found the program running but no window of it to hand over to (one still
// starting, or hanging before its window, for longer than the second start waits).
inline constexpr int kRunningWithoutWindow = 2;
// The application could not be built (no display, no random source for the bridge key) or
// its start-up failed (the probe trigger could not be started).
inline constexpr int kApplicationFailed = 101;

}  // namespace velmora::exit_status
