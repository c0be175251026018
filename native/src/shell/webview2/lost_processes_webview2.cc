#include <optional>
#include <string>

#include <windows.h>

#include "shell/webview2/backend_webview2.h"
#include "shell/webview2/recovery_webview2.h"

namespace velmora::shell::webview2 {

// A lost renderer leaves an error page and a lost browser process a closed web view, both
// with a dead bridge, until the page is loaded again or the web view made again.
std::optional<std::string> WebView2Backend::watch_processes() {
  EventRegistrationToken token{};
  const HRESULT added = web_view_->add_ProcessFailed(
      callback<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            if (SUCCEEDED(args->get_ProcessFailedKind(&kind))) {
              later([this, kind] { process_failed(kind); });
            }
            return S_OK;
          })
          .get(),
      &token);
  return first_failure({{added, "add_ProcessFailed"}});
}

void WebView2Backend::process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  // Failures far apart are each a first one; only a run of them ends the program.
  const ULONGLONG now = GetTickCount64();
  if (now - last_recovery_ > kRecoveryWindowMs) recoveries_ = 0;
  const bool unresponsive = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE;
  if (unresponsive) {
    // A report long after the last one: the page answered in between.
    if (now - last_unresponsive_ > kUnresponsiveGapMs) unresponsive_reports_ = 0;
    ++unresponsive_reports_;
    last_unresponsive_ = now;
  }
  const Recovery recovery = recovery_for(kind, recoveries_, unresponsive_reports_);
  if (recovery == Recovery::reload || recovery == Recovery::recreate) {
    // The page went with its process; what comes meanwhile waits for the page anew.
    host_->page_loaded(false);
    ++recoveries_;
    last_recovery_ = now;
    unresponsive_reports_ = 0;
  }
  switch (recovery) {
    case Recovery::none:
      return;
    case Recovery::reload:
      web_view_->Reload();
      return;
    case Recovery::recreate:
      release_web_view();
      create_environment();
      return;
    case Recovery::give_up: {
      const std::string what = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
                                   ? "its browser process ended"
                               : unresponsive ? "its page's renderer stopped answering"
                                              : "its page's renderer ended";
      host_->window_failed("lost its web view: " + what + " again after " +
                               std::to_string(kRecoveryTries) + " recoveries",
                           {});
      return;
    }
  }
}

}  // namespace velmora::shell::webview2
