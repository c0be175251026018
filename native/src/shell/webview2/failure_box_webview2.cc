#include "shell/webview2/failure_box_webview2.h"

#include <string>
#include <string_view>

#include <windows.h>

#include "app_config.h"
#include "shell/failure_box.h"
#include "shell/webview2/backend_webview2.h"
#include "shell/webview2/text_webview2.h"

namespace velmora::shell {
namespace webview2 {

void show_unowned_failure_box(const std::wstring& text) {
  MessageBoxW(nullptr, text.c_str(), widen(app_config::kProductName).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

void WebView2Backend::show_failure_box() {
  if (!open_ || failure_box_shown_) return;
  failure_box_shown_ = true;
  // A start that failed is no longer the running program: the next start, while this box
  // waits for its answer, is a first start.
  instance_lock_ = win32::Handle();
  MessageBoxW(window_->handle(), failure_box_->c_str(), widen(app_config::kProductName).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
  if (open_) window_->close();
}

}  // namespace webview2

// The program has no console: a failure that ends it is shown before it ends.
void show_failure(std::string_view report, std::string_view remedy, std::string_view language,
                  bool failed) {
  webview2::show_unowned_failure_box(
      webview2::widen(failure_box_text(language, report, remedy, failed)));
}

}  // namespace velmora::shell
