#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <windows.h>

#include "WebView2.h"
#include "platform/win32/handle_win32.h"
#include "shell/backend.h"
#include "shell/webview2/com_webview2.h"
#include "shell/webview2/main_window_webview2.h"
#include "shell/webview2/messages_webview2.h"
#include "shell/webview2/ui_tasks_webview2.h"

// The WebView2 backend's one object. Its methods are defined by concern, each group in a file
// of its own: the window's life (backend_webview2.cc), the environment and controller
// (environment_webview2.cc), the web view's set-up (web_view_setup_webview2.cc), the page's
// requests (page_requests_webview2.cc), navigation (navigation_webview2.cc), the page's calls
// (page_calls_webview2.cc), lost processes (lost_processes_webview2.cc) and the failure box
// (failure_box_webview2.cc).
namespace velmora::shell::webview2 {

inline constexpr Origin kOrigin{"https://velmora.localhost"};
inline constexpr wchar_t kOriginFilter[] = L"https://velmora.localhost/*";

template <class Interface, const IID& kIid, class Function>
ComPtr<Interface> callback(Function function) {
  return Callback<Interface, kIid>::make(std::move(function));
}

// The first of the set-up's calls that failed, named, or nothing. Every call has been made by
// then; a setting left at its default would offer what the window must not.
std::optional<std::string> first_failure(
    std::initializer_list<std::pair<HRESULT, std::string_view>> calls);

// The main window and its web view, from the first window to the running page, and back from
// a lost browser process. Every method runs on the UI thread.
class WebView2Backend final : public Backend, public PageWindow {
 public:
  WebView2Backend() : instance_(GetModuleHandleW(nullptr)) {}
  ~WebView2Backend() override;
  WebView2Backend(const WebView2Backend&) = delete;
  WebView2Backend& operator=(const WebView2Backend&) = delete;

  std::string_view name() const override { return "WebView2 shell"; }
  Origin origin() const override { return kOrigin; }
  std::string_view bridge_transport() const override { return kWebView2Transport; }

  Outcome start() override;
  std::shared_ptr<const UiThread> ui_thread() const override { return tasks_; }
  void open_window(WindowHost& host) override;
  PageWindow& page() override { return *this; }
  void run_loop() override;
  void close_window() override;
  bool show_failure_in_window(std::string_view report, std::string_view remedy) override;
  void evaluate_script(const std::string& script) override;

 private:
  // backend_webview2.cc
  void later(std::function<void()> work);
  void fit_web_view();
  void zoom_page(double zoom);
  void window_moved();
  void focus_web_view();
  void show_web_view(bool visible);
  void release_web_view();
  void window_closed();
  void fail_web_view(std::string reason, std::string remedy);

  // environment_webview2.cc
  void create_environment();
  std::string environment_failure(HRESULT result) const;
  void environment_created(HRESULT result, ICoreWebView2Environment* environment);
  void controller_created(HRESULT result, ICoreWebView2Controller* controller);

  // web_view_setup_webview2.cc
  std::optional<std::string> set_up_web_view();
  std::optional<std::string> paint_and_place();
  std::optional<std::string> follow_rasterization_scale();
  void fit_page();
  void fit_page_to(const ComPtr<ICoreWebView2Controller3>& scaled);
  std::optional<std::string> turn_off_browser_features();

  // page_requests_webview2.cc
  HRESULT filter_page_requests();
  std::optional<std::string> serve_page();
  void respond(ICoreWebView2WebResourceRequestedEventArgs* args);
  ComPtr<ICoreWebView2WebResourceResponse> page_response(
      ICoreWebView2WebResourceRequestedEventArgs* args) const;
  ComPtr<ICoreWebView2WebResourceResponse> web_response(const PageResponse& page) const;

  // navigation_webview2.cc
  std::optional<std::string> guard_navigation();
  void refused(HRESULT result, std::string_view what);
  void start_page();

  // lost_processes_webview2.cc
  std::optional<std::string> watch_processes();
  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind);

  // page_calls_webview2.cc
  std::optional<std::string> carry_bridge();

  // failure_box_webview2.cc
  void show_failure_box();

  HINSTANCE instance_;
  win32::Handle instance_lock_;
  std::optional<ComApartment> apartment_;
  const std::shared_ptr<const TaskQueue> tasks_ = std::make_shared<TaskQueue>();
  std::optional<TaskWindow> task_window_;
  WindowHost* host_ = nullptr;
  std::unique_ptr<MainWindow> window_;
  bool open_ = false;
  bool looping_ = false;
  bool page_started_ = false;
  int generation_ = 0;
  int creation_retries_ = 0;
  int environment_retries_ = 0;
  int recoveries_ = 0;
  ULONGLONG last_recovery_ = 0;
  int unresponsive_reports_ = 0;
  ULONGLONG last_unresponsive_ = 0;
  std::wstring profile_folder_;
  // The report of the failure that ends the run, to show in a box owned by the window.
  std::optional<std::wstring> failure_box_;
  bool failure_box_shown_ = false;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> web_view_;
};

}  // namespace velmora::shell::webview2
