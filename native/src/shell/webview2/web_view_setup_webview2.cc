/*
 * Prepares a newly created web view before use: background, scale and placement first, then the
 * browser features, the page, navigation, process watching and the bridge. Each step returns
 * nothing on success or a text naming the call that failed, and the first such text ends the
 * sequence. Interfaces that an older runtime lacks are skipped rather than treated as failures.
 */
#include <optional>
#include <string>

#include <windows.h>

#include "shell/browser_features.h"
#include "shell/colour.h"
#include "shell/webview2/backend_webview2.h"
#include "shell/webview2/text_webview2.h"

namespace velmora::shell::webview2 {

// Each step stops the start at its first failed call: fail closed.
std::optional<std::string> WebView2Backend::set_up_web_view() {
  // Needs only the controller, so it can run before web_view_ is fetched; the steps in the loop
  // come after that.
  std::optional<std::string> failed = paint_and_place();
  if (!failed) {
    if (const HRESULT got = controller_->get_CoreWebView2(web_view_.put()); FAILED(got)) {
      return "get_CoreWebView2: " + describe_result(got);
    }
    // A success that delivers no object is reported as E_POINTER, so later steps can use web_view_
    // without checking it.
    if (!web_view_) return "get_CoreWebView2: " + describe_result(E_POINTER);
  }
  for (auto step : {&WebView2Backend::turn_off_browser_features, &WebView2Backend::serve_page,
                    &WebView2Backend::guard_navigation, &WebView2Backend::watch_processes,
                    &WebView2Backend::carry_bridge}) {
    // Tested before each step, so a failure from above the loop also keeps all of them from
    // running.
    if (failed) break;
    failed = (this->*step)();
  }
  return failed;
}

std::optional<std::string> WebView2Backend::paint_and_place() {
  // Stays S_OK when the runtime lacks the interface, so a missing background colour does not stop
  // the start.
  HRESULT painted = S_OK;
  if (const auto colour =
          controller_.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
    painted = colour->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{
        255, kWindowBackground.red, kWindowBackground.green, kWindowBackground.blue});
  }
  // This may resize the window, so it comes before the client area is read for the bounds.
  if (std::optional<std::string> failed = follow_rasterization_scale()) return failed;
  // The calls in the list are all made, in order, before first_failure sees their results. A
  // window that starts minimized has its web view hidden; otherwise visibility is left as it is.
  return first_failure({
      {painted, "put_DefaultBackgroundColor"},
      {controller_->put_Bounds(window_->client_area()), "put_Bounds"},
      {controller_->put_ZoomFactor(window_->zoom()), "put_ZoomFactor"},
      {window_->minimized() ? controller_->put_IsVisible(FALSE) : S_OK, "put_IsVisible"},
  });
}

// The page's viewport is the client area divided by the rasterization scale, which holds
// the user's text scale besides the monitor's: the window grows with it. The web view tells
// of a new monitor scale; a new text scale may come only with the system's setting change.
std::optional<std::string> WebView2Backend::follow_rasterization_scale() {
  const auto scaled = controller_.query<ICoreWebView2Controller3>(IID_ICoreWebView2Controller3);
  if (!scaled) return std::nullopt;
  // Fitted once now, because the event reports only later changes.
  fit_page_to(scaled);
  EventRegistrationToken token{};
  const HRESULT added = scaled->add_RasterizationScaleChanged(
      callback<ICoreWebView2RasterizationScaleChangedEventHandler,
               IID_ICoreWebView2RasterizationScaleChangedEventHandler>(
          [this](ICoreWebView2Controller* sender, IUnknown*) {
            // The scale is read from the controller that raised the event, and applied only while
            // open_ holds.
            const auto changed =
                ComPtr<ICoreWebView2Controller>::share(sender).query<ICoreWebView2Controller3>(
                    IID_ICoreWebView2Controller3);
            if (changed && open_) fit_page_to(changed);
            return S_OK;
          })
          .get(),
      &token);
  return first_failure({{added, "add_RasterizationScaleChanged"}});
}

// Fits the page outside the event, and does nothing before the controller exists or once open_ is
// false. The setup calls fit_page_to directly and so does not depend on open_.
void WebView2Backend::fit_page() {
  if (!controller_ || !open_) return;
  if (const auto scaled =
          controller_.query<ICoreWebView2Controller3>(IID_ICoreWebView2Controller3)) {
    fit_page_to(scaled);
  }
}

void WebView2Backend::fit_page_to(const ComPtr<ICoreWebView2Controller3>& scaled) {
  double scale = 0;
  // When the scale cannot be read the window keeps its size, instead of being fitted to the 0 set
  // above.
  if (SUCCEEDED(scaled->get_RasterizationScale(&scale))) window_->fit_page(scale);
}

// A runtime too old for a later settings interface has none of its features either.
std::optional<std::string> WebView2Backend::turn_off_browser_features() {
  ComPtr<ICoreWebView2Settings> settings;
  const HRESULT got = web_view_->get_Settings(settings.put());
  // Success with a null pointer counts as a failure too, since the settings are used without a
  // check from here on.
  if (FAILED(got) || !settings) {
    return "get_Settings: " + describe_result(FAILED(got) ? got : E_POINTER);
  }
  const BrowserFeatures& features = host_->browser_features();
  // This and pinch_set stay S_OK when their interface is absent, so they add no failure to the
  // list below.
  HRESULT keys_set = S_OK;
  if (const auto keys = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
    keys_set = keys->put_AreBrowserAcceleratorKeysEnabled(features.browser_keys);
  }
  HRESULT pinch_set = S_OK;
  if (const auto pinch = settings.query<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5)) {
    pinch_set = pinch->put_IsPinchZoomEnabled(features.zoom);
  }
  // The zoom feature governs two settings, the zoom control here and pinch zoom above; changing
  // only one would leave the other way to zoom as it was.
  return first_failure({
      {settings->put_AreDefaultContextMenusEnabled(features.context_menu),
       "put_AreDefaultContextMenusEnabled"},
      {settings->put_AreDevToolsEnabled(features.developer_tools), "put_AreDevToolsEnabled"},
      {settings->put_IsZoomControlEnabled(features.zoom), "put_IsZoomControlEnabled"},
      {settings->put_IsStatusBarEnabled(features.status_bar), "put_IsStatusBarEnabled"},
      {keys_set, "put_AreBrowserAcceleratorKeysEnabled"},
      {pinch_set, "put_IsPinchZoomEnabled"},
  });
}

}  // namespace velmora::shell::webview2
