#pragma once

#include <windows.h>

#include "WebView2.h"

// What the backend does when the web view's processes fail, or its creation does.
namespace velmora::shell::webview2 {

// How often the web view is brought back after its browser or renderer process ended, while
// each failure follows the last recovery within kRecoveryWindowMs, before the window fails.
inline constexpr int kRecoveryTries = 3;
inline constexpr unsigned long long kRecoveryWindowMs = 60'000;
// How often the environment's or the controller's creation is tried again, each from a new
// environment.
inline constexpr int kCreationRetries = 1;
// An unresponsive renderer is reported again every few seconds until it answers; this many
// reports in a row, each within kUnresponsiveGapMs of the one before, load the page again.
inline constexpr int kUnresponsiveReports = 2;
inline constexpr unsigned long long kUnresponsiveGapMs = 30'000;

enum class Recovery {
  none,      // the web view recovers by itself, or the page is not touched
  reload,    // the page's renderer is gone or hangs: load the page again
  recreate,  // the browser process is gone, and the web view with it: make all of it again
  give_up,   // it keeps happening: the window fails
};

// `unresponsive_reports` counts the unresponsive reports in a row, this one included.
Recovery recovery_for(COREWEBVIEW2_PROCESS_FAILED_KIND kind, int tries_so_far,
                      int unresponsive_reports = 0);

enum class Creation {
  closed,  // the window went first (the creation ends with E_ABORT): a normal end
  ready,
  retry,  // from a new environment, as the SDK asks after a failure
  failed,
};

// What follows the environment's or the controller's creation: whether the window is still
// open comes first.
Creation after_creation(HRESULT result, bool created, bool window_open, int retries_so_far);

}  // namespace velmora::shell::webview2
