#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <windows.h>

#include "shell/webview2/backend_webview2.h"
#include "shell/webview2/text_webview2.h"

namespace velmora::shell::webview2 {

// A navigation without an address, or while the window fails, goes nowhere either.
std::optional<std::string> WebView2Backend::guard_navigation() {
  EventRegistrationToken token{};
  const HRESULT navigation = web_view_->add_NavigationStarting(
      callback<ICoreWebView2NavigationStartingEventHandler,
               IID_ICoreWebView2NavigationStartingEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            wchar_t* raw_uri = nullptr;
            const HRESULT got = args->get_Uri(&raw_uri);
            const TaskString uri(raw_uri);
            if (FAILED(got) || !uri || failure_box_ ||
                !host_->allows_navigation(narrow(uri.get()))) {
              refused(args->put_Cancel(TRUE), "a navigation");
            } else {
              host_->page_loaded(false);
            }
            return S_OK;
          })
          .get(),
      &token);
  const HRESULT new_window = web_view_->add_NewWindowRequested(
      callback<ICoreWebView2NewWindowRequestedEventHandler,
               IID_ICoreWebView2NewWindowRequestedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            refused(args->put_Handled(TRUE), "a new window");
            return S_OK;
          })
          .get(),
      &token);
  // Loaded, the page's script listens: what a later start asked for can reach it. A refused
  // navigation ends here too, unsuccessful, and leaves the page that is there.
  const HRESULT completed = web_view_->add_NavigationCompleted(
      callback<ICoreWebView2NavigationCompletedEventHandler,
               IID_ICoreWebView2NavigationCompletedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
            BOOL success = FALSE;
            if (SUCCEEDED(args->get_IsSuccess(&success)) && success) host_->page_loaded(true);
            return S_OK;
          })
          .get(),
      &token);
  return first_failure({{navigation, "add_NavigationStarting"},
                        {new_window, "add_NewWindowRequested"},
                        {completed, "add_NavigationCompleted"}});
}

// What the page could not be kept from would leave the origin: the window fails instead.
void WebView2Backend::refused(HRESULT result, std::string_view what) {
  if (SUCCEEDED(result)) return;
  later([this, text = std::string(what) + " could not be refused: " + describe_result(result)] {
    fail_web_view(text, {});
  });
}

void WebView2Backend::start_page() {
  if (!open_) return;
  if (const HRESULT opened = web_view_->Navigate(widen(host_->start_url()).c_str());
      FAILED(opened)) {
    return fail_web_view("the page could not be opened: " + describe_result(opened), {});
  }
  // The start-up hook runs once, not again for a web view made again.
  if (!std::exchange(page_started_, true)) host_->page_loading();
}

}  // namespace velmora::shell::webview2
