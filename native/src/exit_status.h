#pragma once

// Every status the program ends with, and why.
namespace velmora::exit_status {

// The main window was closed.
inline constexpr int kClosed = 0;
// The main window or its web view could not be had (no WebView2 runtime, for one), or the
// web view was lost for good; the shell's own report says why.
inline constexpr int kWindowFailed = 1;
// The application could not be built (no display, no random source for the bridge key) or
// its start-up failed (the probe trigger could not be started).
inline constexpr int kApplicationFailed = 101;

}  // namespace velmora::exit_status
