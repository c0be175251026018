#include "shell/webview2/backend_webview2.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <windows.h>

#include <shobjidl.h>

#include "app_config.h"
#include "platform/win32/os_error_win32.h"
#include "shell/failure_box.h"
#include "shell/webview2/failure_box_webview2.h"
#include "shell/webview2/runtime_webview2.h"
#include "shell/webview2/single_instance_webview2.h"
#include "shell/webview2/text_webview2.h"

namespace velmora::shell {
namespace webview2 {
namespace {

// For tests, VELMORA_REPORT_WINDOW: the window's facts, and a second start's wait, on
// standard error.
bool reporting_window() {
  return GetEnvironmentVariableW(L"VELMORA_REPORT_WINDOW", nullptr, 0) != 0;
}

}  // namespace

std::optional<std::string> first_failure(
    std::initializer_list<std::pair<HRESULT, std::string_view>> calls) {
  for (const auto& [result, what] : calls) {
    if (FAILED(result)) return std::string(what) + ": " + describe_result(result);
  }
  return std::nullopt;
}

WebView2Backend::~WebView2Backend() {
  if (controller_) controller_->Close();
  // The window went before its box could show; it shows on its own now, and the next start
  // need not wait for it.
  if (failure_box_ && !failure_box_shown_) {
    instance_lock_ = win32::Handle();
    show_unowned_failure_box(*failure_box_);
  }
}

Outcome WebView2Backend::start() {
  // Before any window: the task bar groups and pins the program by it, as its shortcut.
  SetCurrentProcessExplicitAppUserModelID(widen(app_config::kIdentifier).c_str());
  apartment_.emplace();
  if (FAILED(apartment_->result())) {
    return Failure{"COM could not be initialised: " + describe_result(apartment_->result())};
  }
  task_window_.emplace(instance_, tasks_);
  if (!*task_window_) {
    return Failure{"the shell's task window could not be created: " +
                   win32::describe_os_error(GetLastError())};
  }
  return Done{};
}

void WebView2Backend::open_window(WindowHost& host) {
  host_ = &host;
  const std::wstring mutex_name =
      std::wstring(kInstanceMutexPrefix) + widen(app_config::kIdentifier);
  instance_lock_ = win32::Handle(CreateMutexW(nullptr, FALSE, mutex_name.c_str()));
  if (instance_lock_.valid() && GetLastError() == ERROR_ALREADY_EXISTS) {
    // Not this start's to hold: kept open, it would outlive the running program for the next.
    instance_lock_ = win32::Handle();
    const auto waiting = [] {
      if (reporting_window()) {
        std::fprintf(stderr, "window \"%s\": waiting for the running program's\n",
                     std::string(app_config::kWindowLabel).c_str());
      }
    };
    // The window of this start is the running one: a normal end.
    if (hand_over_to_running_window(encode_window_requests(host.requests()), waiting)) {
      return host.window_closed();
    }
    return host.running_without_window(running_without_window_text(host.language()),
                                       running_without_window_remedy(host.language()));
  }
  // Without a runtime no window shows at all, rather than one that flashes up and vanishes.
  if (const std::optional<std::string> missing = missing_runtime()) {
    return host.window_failed("has no web view: " + *missing,
                              missing_runtime_remedy(host.language()));
  }
  MainWindow::Events events;
  events.resized = [this] { fit_web_view(); };
  events.moved = [this] { window_moved(); };
  events.focused = [this] { focus_web_view(); };
  events.shown = [this](bool visible) { show_web_view(visible); };
  events.settings_changed = [this] { fit_page(); };
  events.zoomed = [this](double zoom) { zoom_page(zoom); };
  events.closed = [this] { window_closed(); };
  // Out of the sender's call: it waits for the answer, and the page's work is not its business.
  events.handed_over = [this](std::string_view text) {
    tasks_->post([this, requests = decode_window_requests(text)]() mutable {
      if (open_) host_->requested(std::move(requests));
    });
  };
  Expected<std::unique_ptr<MainWindow>> created = MainWindow::create(instance_, std::move(events));
  if (!created) return host.window_failed("could not be created: " + created.error(), {});
  window_ = std::move(created).value();
  open_ = true;
  // For tests: what the window is like, on machines where it closes again at once.
  if (reporting_window()) {
    std::fprintf(stderr, "window \"%s\": %s\n", std::string(app_config::kWindowLabel).c_str(),
                 describe_window(window_->handle()).c_str());
  }
  // Lets the Restart Manager start it again after an update replaced its files; not after a
  // crash or a hang, which would only repeat.
  RegisterApplicationRestart(nullptr, RESTART_NO_CRASH | RESTART_NO_HANG);
  create_environment();
}

void WebView2Backend::run_loop() {
  looping_ = true;
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  looping_ = false;
}

void WebView2Backend::close_window() {
  if (!open_) return;
  if (!failure_box_) return window_->close();
  // From here nothing of the web view reaches the page or the host; the window shows its
  // background behind the box.
  ++generation_;
  if (controller_) controller_->put_IsVisible(FALSE);
  // Not inside the web view's callback that failed: the box runs a loop of its own.
  if (!looping_) return show_failure_box();
  tasks_->post([this] { show_failure_box(); });
}

bool WebView2Backend::show_failure_in_window(std::string_view report, std::string_view remedy) {
  if (!open_ || window_->closing()) return false;
  failure_box_ = widen(failure_box_text(host_->language(), report, remedy));
  return true;
}

void WebView2Backend::evaluate_script(const std::string& script) {
  if (web_view_) web_view_->ExecuteScript(widen(script).c_str(), nullptr);
}

// Runs `work` on the UI thread after the current event, unless the web view it was meant for
// has been released by then. For work that releases what the current event came from.
void WebView2Backend::later(std::function<void()> work) {
  tasks_->post([this, generation = generation_, work = std::move(work)] {
    if (open_ && generation == generation_) work();
  });
}

void WebView2Backend::fit_web_view() {
  if (controller_ && open_) controller_->put_Bounds(window_->client_area());
}

// The whole page in a window that the work area holds: no scroll bar, ever.
void WebView2Backend::zoom_page(double zoom) {
  if (!controller_ || !open_) return;
  if (const HRESULT zoomed = controller_->put_ZoomFactor(zoom); FAILED(zoomed)) {
    later([this, zoomed] {
      fail_web_view("the page's zoom could not be set: " + describe_result(zoomed), {});
    });
  }
}

void WebView2Backend::fail_web_view(std::string reason, std::string remedy) {
  if (open_) host_->window_failed("has no web view: " + std::move(reason), std::move(remedy));
}

// The web view draws pop-ups and takes keyboard focus in its own child window.
void WebView2Backend::window_moved() {
  if (controller_) controller_->NotifyParentWindowPositionChanged();
}
void WebView2Backend::focus_web_view() {
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}
// A child window hears nothing of its parent's minimizing; hidden, the page rests.
void WebView2Backend::show_web_view(bool visible) {
  if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
}

// Controller, web view and environment, so that a new start begins from nothing; whatever
// the old ones still report is for another generation.
void WebView2Backend::release_web_view() {
  ++generation_;
  // Its page has gone with it; the calls it left waiting go too.
  host_->new_document();
  if (controller_) controller_->Close();
  controller_.reset();
  web_view_.reset();
  environment_.reset();
}

// The window object itself stays until the loop has ended: this runs inside its destruction.
void WebView2Backend::window_closed() {
  open_ = false;
  host_->window_closed();
  release_web_view();
  // Outside the loop a quit message would end the message box that reports the failure.
  if (looping_) PostQuitMessage(0);
}

}  // namespace webview2

std::unique_ptr<Backend> make_backend() {
  return std::make_unique<webview2::WebView2Backend>();
}

}  // namespace velmora::shell
