#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <windows.h>

#include <shlwapi.h>

#include "WebView2.h"
#include "app_config.h"
#include "platform/win32/os_error_win32.h"
#include "shell/backend.h"
#include "shell/colour.h"
#include "shell/webview2/com_webview2.h"
#include "shell/webview2/main_window_webview2.h"
#include "shell/webview2/messages_webview2.h"
#include "shell/webview2/text_webview2.h"
#include "shell/webview2/ui_tasks_webview2.h"

namespace velmora::shell {
namespace webview2 {
namespace {

constexpr Origin kOrigin{"https://velmora.localhost"};
constexpr wchar_t kOriginFilter[] = L"https://velmora.localhost/*";

template <class Interface, const IID& kIid, class Function>
ComPtr<Interface> callback(Function function) {
  return Callback<Interface, kIid>::make(std::move(function));
}

// The per-user folder of the web view's profile; beside the executable, where the runtime
// would put it, is not writable once the program is installed.
std::wstring user_data_folder() {
  const DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
  if (size == 0) return {};
  std::wstring folder(size, L'\0');
  folder.resize(GetEnvironmentVariableW(L"LOCALAPPDATA", folder.data(), size));
  if (folder.empty()) return {};
  return folder + L"\\" + widen(app_config::kIdentifier) + L"\\EBWebView";
}

// The main window and its web view, from the first window to the running page. Every method
// runs on the UI thread.
class WebView2Backend final : public Backend, public PageWindow {
 public:
  WebView2Backend() : instance_(GetModuleHandleW(nullptr)) {}
  ~WebView2Backend() override {
    if (controller_) controller_->Close();
  }
  WebView2Backend(const WebView2Backend&) = delete;
  WebView2Backend& operator=(const WebView2Backend&) = delete;

  std::string_view name() const override { return "WebView2 shell"; }
  Origin origin() const override { return kOrigin; }
  std::string_view bridge_transport() const override { return kWebView2Transport; }

  Outcome start() override {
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

  std::shared_ptr<const UiThread> ui_thread() const override { return tasks_; }

  void open_window(WindowHost& host) override {
    host_ = &host;
    MainWindow::Events events;
    events.resized = [this] { fit_web_view(); };
    events.moved = [this] { window_moved(); };
    events.focused = [this] { window_focused(); };
    events.closed = [this] { window_closed(); };
    Expected<std::unique_ptr<MainWindow>> created =
        MainWindow::create(instance_, std::move(events));
    if (!created) return host.window_failed("could not be created: " + created.error());
    window_ = std::move(created).value();
    open_ = true;
    // For tests on machines without the runtime, where the window closes again at once.
    if (GetEnvironmentVariableW(L"VELMORA_REPORT_WINDOW", nullptr, 0) != 0) {
      std::fprintf(stderr, "window \"%s\": %s\n", std::string(app_config::kWindowLabel).c_str(),
                   describe_window(window_->handle()).c_str());
    }
    create_environment();
  }

  PageWindow& page() override { return *this; }

  void run_loop() override {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  void close_window() override {
    if (open_) DestroyWindow(window_->handle());
  }

  void evaluate_script(const std::string& script) override {
    if (web_view_) web_view_->ExecuteScript(widen(script).c_str(), nullptr);
  }

 private:
  void create_environment() {
    wchar_t* raw_version = nullptr;
    const HRESULT found = GetAvailableCoreWebView2BrowserVersionString(nullptr, &raw_version);
    const TaskString version(raw_version);
    if (FAILED(found) || !version) {
      std::string reason = "no Microsoft Edge WebView2 Runtime is installed on this PC";
      if (FAILED(found)) reason += ": " + describe_result(found);
      return fail_web_view(reason);
    }
    const std::wstring folder = user_data_folder();
    const HRESULT started = CreateCoreWebView2EnvironmentWithOptions(
        nullptr, folder.empty() ? nullptr : folder.c_str(), nullptr,
        callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                 IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [this](HRESULT result, ICoreWebView2Environment* environment) {
              environment_created(result, environment);
              return S_OK;
            })
            .get());
    if (FAILED(started))
      fail_web_view("the WebView2 environment failed: " + describe_result(started));
  }

  void environment_created(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || environment == nullptr) {
      return fail_web_view("the WebView2 environment failed: " + describe_result(result));
    }
    if (!open_) return;
    environment_ = ComPtr<ICoreWebView2Environment>::share(environment);
    const HRESULT started = environment_->CreateCoreWebView2Controller(
        window_->handle(), callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                    IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                               [this](HRESULT created, ICoreWebView2Controller* controller) {
                                 controller_created(created, controller);
                                 return S_OK;
                               })
                               .get());
    if (FAILED(started)) fail_web_view("the web view failed: " + describe_result(started));
  }

  void controller_created(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || controller == nullptr) {
      return fail_web_view("the web view failed: " + describe_result(result));
    }
    if (!open_) return;
    controller_ = ComPtr<ICoreWebView2Controller>::share(controller);
    if (const auto painted =
            controller_.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
      painted->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{
          255, kWindowBackground.red, kWindowBackground.green, kWindowBackground.blue});
    }
    fit_web_view();
    if (const HRESULT got = controller_->get_CoreWebView2(web_view_.put()); FAILED(got)) {
      return fail_web_view("the web view failed: " + describe_result(got));
    }
    serve_page();
    guard_navigation();
    carry_bridge();
  }

  void serve_page() {
    web_view_->AddWebResourceRequestedFilter(kOriginFilter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
    EventRegistrationToken token{};
    web_view_->add_WebResourceRequested(
        callback<ICoreWebView2WebResourceRequestedEventHandler,
                 IID_ICoreWebView2WebResourceRequestedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
              respond(args);
              return S_OK;
            })
            .get(),
        &token);
  }

  void respond(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return;
    wchar_t* raw_uri = nullptr;
    if (FAILED(request->get_Uri(&raw_uri))) return;
    const TaskString uri(raw_uri);

    const PageResponse page = host_->respond(narrow(uri.get()));
    const ComPtr<IStream> body = ComPtr<IStream>::adopt(SHCreateMemStream(
        reinterpret_cast<const BYTE*>(page.body.data()), static_cast<UINT>(page.body.size())));
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (!body || FAILED(environment_->CreateWebResourceResponse(
                     body.get(), static_cast<int>(page.status), widen(page.reason).c_str(),
                     widen(response_headers(page)).c_str(), response.put()))) {
      return;
    }
    args->put_Response(response.get());
  }

  void guard_navigation() {
    EventRegistrationToken token{};
    web_view_->add_NavigationStarting(
        callback<ICoreWebView2NavigationStartingEventHandler,
                 IID_ICoreWebView2NavigationStartingEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
              wchar_t* raw_uri = nullptr;
              const HRESULT got = args->get_Uri(&raw_uri);
              const TaskString uri(raw_uri);
              if (FAILED(got) || !host_->allows_navigation(narrow(uri.get()))) {
                args->put_Cancel(TRUE);
              }
              return S_OK;
            })
            .get(),
        &token);
    web_view_->add_NewWindowRequested(
        callback<ICoreWebView2NewWindowRequestedEventHandler,
                 IID_ICoreWebView2NewWindowRequestedEventHandler>(
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
              args->put_Handled(TRUE);
              return S_OK;
            })
            .get(),
        &token);
  }

  // Messages arrive on the UI thread, so every call is dispatched there, one at a time.
  void carry_bridge() {
    EventRegistrationToken token{};
    web_view_->add_WebMessageReceived(
        callback<ICoreWebView2WebMessageReceivedEventHandler,
                 IID_ICoreWebView2WebMessageReceivedEventHandler>(
            [this](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
              wchar_t* raw_source = nullptr;
              wchar_t* raw_message = nullptr;
              const HRESULT got_source = args->get_Source(&raw_source);
              const TaskString source(raw_source);
              const HRESULT got_message = args->TryGetWebMessageAsString(&raw_message);
              const TaskString message(raw_message);
              if (FAILED(got_source) || FAILED(got_message)) return S_OK;
              const std::string from = narrow(source.get());
              const std::optional<std::string> reply = answer_web_message(
                  [this, &from](std::string_view call) { return host_->receive(from, call); },
                  narrow(message.get()));
              if (reply) sender->PostWebMessageAsJson(widen(*reply).c_str());
              return S_OK;
            })
            .get(),
        &token);
    // The page loads only once the script is in place, so it runs before the page's own.
    const HRESULT added = web_view_->AddScriptToExecuteOnDocumentCreated(
        widen(host_->bridge_script()).c_str(),
        callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                 IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            [this](HRESULT result, LPCWSTR) {
              if (FAILED(result)) {
                fail_web_view("the bridge could not be added: " + describe_result(result));
              } else {
                start_page();
              }
              return S_OK;
            })
            .get());
    if (FAILED(added)) fail_web_view("the bridge could not be added: " + describe_result(added));
  }

  void start_page() {
    if (!open_) return;
    web_view_->Navigate(widen(host_->start_url()).c_str());
    host_->page_loading();
  }

  void fit_web_view() {
    if (controller_ && open_) controller_->put_Bounds(window_->client_area());
  }

  void fail_web_view(std::string reason) {
    if (open_) host_->window_failed("has no web view: " + std::move(reason));
  }

  // The web view draws pop-ups and takes keyboard focus in its own child window.
  void window_moved() {
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  }
  void window_focused() {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }

  // The window object itself stays until the loop has ended: this runs inside its destruction.
  void window_closed() {
    open_ = false;
    host_->window_closed();
    if (controller_) controller_->Close();
    controller_.reset();
    web_view_.reset();
    PostQuitMessage(0);
  }

  HINSTANCE instance_;
  std::optional<ComApartment> apartment_;
  const std::shared_ptr<const TaskQueue> tasks_ = std::make_shared<TaskQueue>();
  std::optional<TaskWindow> task_window_;
  WindowHost* host_ = nullptr;
  std::unique_ptr<MainWindow> window_;
  bool open_ = false;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> web_view_;
};

}  // namespace
}  // namespace webview2

std::unique_ptr<Backend> make_backend() {
  return std::make_unique<webview2::WebView2Backend>();
}

}  // namespace velmora::shell
