#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <windows.h>

#include <shlwapi.h>

#include "WebView2.h"
#include "app_config.h"
#include "platform/platform.h"
#include "platform/win32/os_error_win32.h"
#include "shell/backend.h"
#include "shell/bridge.h"
#include "shell/browser_features.h"
#include "shell/colour.h"
#include "shell/webview2/com_webview2.h"
#include "shell/webview2/main_window_webview2.h"
#include "shell/webview2/messages_webview2.h"
#include "shell/webview2/recovery_webview2.h"
#include "shell/webview2/text_webview2.h"
#include "shell/webview2/ui_tasks_webview2.h"

namespace velmora::shell {
namespace webview2 {
namespace {

constexpr Origin kOrigin{"https://velmora.localhost"};
constexpr wchar_t kOriginFilter[] = L"https://velmora.localhost/*";

constexpr std::string_view kRuntimeRemedy =
    "Velmora Switch needs the Microsoft Edge WebView2 Runtime. Get it from "
    "https://developer.microsoft.com/microsoft-edge/webview2/ and start Velmora Switch again.";

template <class Interface, const IID& kIid, class Function>
ComPtr<Interface> callback(Function function) {
  return Callback<Interface, kIid>::make(std::move(function));
}

// The per-user folder of the web view's profile; beside the executable, where the runtime
// would put it, is not writable once the program is installed.
std::wstring user_data_folder() {
  const std::optional<std::string> base = make_system_environment()->get("LOCALAPPDATA");
  if (!base || base->empty()) return {};
  return widen(*base + "\\" + std::string(app_config::kIdentifier) + "\\EBWebView");
}

// Why no web view can be had on this PC, or nothing when a runtime is installed.
std::optional<std::string> missing_runtime() {
  wchar_t* raw_version = nullptr;
  const HRESULT found = GetAvailableCoreWebView2BrowserVersionString(nullptr, &raw_version);
  const TaskString version(raw_version);
  if (SUCCEEDED(found) && version) return std::nullopt;
  std::string reason = "no Microsoft Edge WebView2 Runtime is installed on this PC";
  if (FAILED(found)) reason += ": " + describe_result(found);
  return reason;
}

// The main window and its web view, from the first window to the running page, and back from
// a lost browser process. Every method runs on the UI thread.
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
    // Without a runtime no window shows at all, rather than one that flashes up and vanishes.
    if (const std::optional<std::string> missing = missing_runtime()) {
      return host.window_failed("has no web view: " + *missing, std::string(kRuntimeRemedy));
    }
    MainWindow::Events events;
    events.resized = [this] { fit_web_view(); };
    events.moved = [this] { window_moved(); };
    events.focused = [this] { focus_web_view(); };
    events.shown = [this](bool visible) { show_web_view(visible); };
    events.settings_changed = [this] { fit_page(); };
    events.closed = [this] { window_closed(); };
    Expected<std::unique_ptr<MainWindow>> created =
        MainWindow::create(instance_, std::move(events));
    if (!created) return host.window_failed("could not be created: " + created.error(), {});
    window_ = std::move(created).value();
    open_ = true;
    // For tests: what the window is like, on machines where it closes again at once.
    if (GetEnvironmentVariableW(L"VELMORA_REPORT_WINDOW", nullptr, 0) != 0) {
      std::fprintf(stderr, "window \"%s\": %s\n", std::string(app_config::kWindowLabel).c_str(),
                   describe_window(window_->handle()).c_str());
    }
    create_environment();
  }

  PageWindow& page() override { return *this; }

  void run_loop() override {
    looping_ = true;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    looping_ = false;
  }

  void close_window() override {
    if (open_) window_->close();
  }

  void evaluate_script(const std::string& script) override {
    if (web_view_) web_view_->ExecuteScript(widen(script).c_str(), nullptr);
  }

 private:
  // Runs `work` on the UI thread after the current event, unless the web view it was meant for
  // has been released by then. For work that releases what the current event came from.
  void later(std::function<void()> work) {
    tasks_->post([this, generation = generation_, work = std::move(work)] {
      if (open_ && generation == generation_) work();
    });
  }

  void create_environment() {
    // Again on every new start: an update or an uninstall may have taken the runtime since.
    if (const std::optional<std::string> missing = missing_runtime()) {
      return fail_web_view(*missing, std::string(kRuntimeRemedy));
    }
    const std::wstring folder = user_data_folder();
    const HRESULT started = CreateCoreWebView2EnvironmentWithOptions(
        nullptr, folder.empty() ? nullptr : folder.c_str(), nullptr,
        callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                 IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [this, generation = generation_](HRESULT result,
                                             ICoreWebView2Environment* environment) {
              if (generation == generation_) environment_created(result, environment);
              return S_OK;
            })
            .get());
    if (FAILED(started)) fail_web_view(environment_failure(started), {});
  }

  // An unusable profile folder is the usual cause, so the report names it.
  static std::string environment_failure(HRESULT result) {
    const std::wstring folder = user_data_folder();
    std::string what = "the WebView2 environment";
    if (!folder.empty()) what += " with its profile in " + narrow(folder);
    return what + " failed: " + describe_result(result);
  }

  void environment_created(HRESULT result, ICoreWebView2Environment* environment) {
    if (!open_) return;  // closed meanwhile: a normal end
    if (FAILED(result) || environment == nullptr) {
      return fail_web_view(environment_failure(FAILED(result) ? result : E_POINTER), {});
    }
    environment_ = ComPtr<ICoreWebView2Environment>::share(environment);
    const HRESULT started = environment_->CreateCoreWebView2Controller(
        window_->handle(),
        callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                 IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
            [this, generation = generation_](HRESULT created, ICoreWebView2Controller* controller) {
              if (generation == generation_) controller_created(created, controller);
              return S_OK;
            })
            .get());
    if (FAILED(started)) controller_created(started, nullptr);
  }

  void controller_created(HRESULT result, ICoreWebView2Controller* controller) {
    ComPtr<ICoreWebView2Controller> created = ComPtr<ICoreWebView2Controller>::share(controller);
    const bool window_open = open_ && !window_->closing();
    switch (after_controller_creation(result, static_cast<bool>(created), window_open,
                                      creation_retries_)) {
      case Creation::closed:
        if (created) created->Close();
        return;
      case Creation::retry:
        ++creation_retries_;
        // Not inside the environment's own callback: the environment goes too.
        return later([this] {
          release_web_view();
          create_environment();
        });
      case Creation::failed:
        return fail_web_view(
            "the web view failed: " + describe_result(FAILED(result) ? result : E_POINTER), {});
      case Creation::ready:
        break;
    }
    creation_retries_ = 0;
    controller_ = std::move(created);
    if (const auto painted =
            controller_.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
      painted->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{
          255, kWindowBackground.red, kWindowBackground.green, kWindowBackground.blue});
    }
    follow_rasterization_scale();
    fit_web_view();
    if (window_->minimized()) controller_->put_IsVisible(FALSE);
    if (const HRESULT got = controller_->get_CoreWebView2(web_view_.put()); FAILED(got)) {
      return fail_web_view("the web view failed: " + describe_result(got), {});
    }
    turn_off_browser_features();
    serve_page();
    guard_navigation();
    watch_processes();
    carry_bridge();
    // The window had the focus before the web view existed; Tab, Enter and Space go to the page.
    if (GetFocus() == window_->handle()) focus_web_view();
  }

  // The page's viewport is the client area divided by the rasterization scale, which holds
  // the user's text scale besides the monitor's: the window grows with it. The web view tells
  // of a new monitor scale; a new text scale may come only with the system's setting change.
  void follow_rasterization_scale() {
    const auto scaled = controller_.query<ICoreWebView2Controller3>(IID_ICoreWebView2Controller3);
    if (!scaled) return;
    fit_page_to(scaled);
    EventRegistrationToken token{};
    scaled->add_RasterizationScaleChanged(
        callback<ICoreWebView2RasterizationScaleChangedEventHandler,
                 IID_ICoreWebView2RasterizationScaleChangedEventHandler>(
            [this](ICoreWebView2Controller* sender, IUnknown*) {
              const auto changed =
                  ComPtr<ICoreWebView2Controller>::share(sender).query<ICoreWebView2Controller3>(
                      IID_ICoreWebView2Controller3);
              if (changed && open_) fit_page_to(changed);
              return S_OK;
            })
            .get(),
        &token);
  }

  void fit_page() {
    if (!controller_ || !open_) return;
    if (const auto scaled =
            controller_.query<ICoreWebView2Controller3>(IID_ICoreWebView2Controller3)) {
      fit_page_to(scaled);
    }
  }

  void fit_page_to(const ComPtr<ICoreWebView2Controller3>& scaled) {
    double scale = 0;
    if (SUCCEEDED(scaled->get_RasterizationScale(&scale))) window_->fit_page(scale);
  }

  void turn_off_browser_features() {
    ComPtr<ICoreWebView2Settings> settings;
    if (FAILED(web_view_->get_Settings(settings.put())) || !settings) return;
    const BrowserFeatures& features = host_->browser_features();
    settings->put_AreDefaultContextMenusEnabled(features.context_menu);
    settings->put_AreDevToolsEnabled(features.developer_tools);
    settings->put_IsZoomControlEnabled(features.zoom);
    settings->put_IsStatusBarEnabled(features.status_bar);
    if (const auto keys = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
      keys->put_AreBrowserAcceleratorKeysEnabled(features.browser_keys);
    }
    if (const auto pinch = settings.query<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5)) {
      pinch->put_IsPinchZoomEnabled(features.zoom);
    }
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

  // Every request under the origin is answered here, the page's own or a server error.
  void respond(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceResponse> response = page_response(args);
    if (!response) response = web_response(unbuildable_response());
    if (response) args->put_Response(response.get());
  }

  ComPtr<ICoreWebView2WebResourceResponse> page_response(
      ICoreWebView2WebResourceRequestedEventArgs* args) const {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return nullptr;
    wchar_t* raw_uri = nullptr;
    const HRESULT got = request->get_Uri(&raw_uri);
    const TaskString uri(raw_uri);
    if (FAILED(got) || !uri) return nullptr;
    try {
      return web_response(host_->respond(narrow(uri.get())));
    } catch (const std::exception&) {
      return nullptr;  // out of memory for the page file
    }
  }

  ComPtr<ICoreWebView2WebResourceResponse> web_response(const PageResponse& page) const {
    if (!environment_) return nullptr;
    const ComPtr<IStream> body = ComPtr<IStream>::adopt(SHCreateMemStream(
        reinterpret_cast<const BYTE*>(page.body.data()), static_cast<UINT>(page.body.size())));
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (!body || FAILED(environment_->CreateWebResourceResponse(
                     body.get(), static_cast<int>(page.status), widen(page.reason).c_str(),
                     widen(response_headers(page)).c_str(), response.put()))) {
      return nullptr;
    }
    return response;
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

  // A lost renderer leaves an error page and a lost browser process a closed web view, both
  // with a dead bridge, until the page is loaded again or the web view made again.
  void watch_processes() {
    EventRegistrationToken token{};
    web_view_->add_ProcessFailed(
        callback<ICoreWebView2ProcessFailedEventHandler,
                 IID_ICoreWebView2ProcessFailedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
              COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
              if (SUCCEEDED(args->get_ProcessFailedKind(&kind))) {
                later([this, kind] { process_failed(kind); });
              }
              return S_OK;
            })
            .get(),
        &token);
  }

  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    // Failures far apart are each a first one; only a run of them ends the program.
    const ULONGLONG now = GetTickCount64();
    if (now - last_recovery_ > kRecoveryWindowMs) recoveries_ = 0;
    const Recovery recovery = recovery_for(kind, recoveries_);
    if (recovery == Recovery::reload || recovery == Recovery::recreate) {
      ++recoveries_;
      last_recovery_ = now;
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
                                     ? "its browser process"
                                     : "its page's renderer";
        host_->window_failed("lost its web view: " + what + " ended again after " +
                                 std::to_string(kRecoveryTries) + " recoveries",
                             {});
        return;
      }
    }
  }

  // Calls run on the shell's command thread; each answer comes back through the task window,
  // also while the window is being moved, and goes only to the document that made the call:
  // a new document numbers its calls from 1 again.
  void carry_bridge() {
    EventRegistrationToken token{};
    web_view_->add_ContentLoading(
        callback<ICoreWebView2ContentLoadingEventHandler,
                 IID_ICoreWebView2ContentLoadingEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
              ++document_;
              return S_OK;
            })
            .get(),
        &token);
    web_view_->add_WebMessageReceived(
        callback<ICoreWebView2WebMessageReceivedEventHandler,
                 IID_ICoreWebView2WebMessageReceivedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
              wchar_t* raw_source = nullptr;
              wchar_t* raw_message = nullptr;
              const HRESULT got_source = args->get_Source(&raw_source);
              const TaskString source(raw_source);
              const HRESULT got_message = args->TryGetWebMessageAsString(&raw_message);
              const TaskString message(raw_message);
              if (FAILED(got_source) || FAILED(got_message)) return S_OK;
              std::optional<WebCall> web_call = read_web_message(narrow(message.get()));
              if (!web_call) return S_OK;
              Reply reply = [this, generation = generation_, document = document_,
                             id = std::move(web_call->id)](Answer answer) {
                if (!open_ || !web_view_ || generation != generation_ || document != document_) {
                  return;
                }
                web_view_->PostWebMessageAsJson(widen(web_reply(id, answer)).c_str());
              };
              if (!web_call->call) {
                reply(failure_answer(kCallRefused));
              } else {
                host_->receive(narrow(source.get()), std::move(*web_call->call), std::move(reply));
              }
              return S_OK;
            })
            .get(),
        &token);
    // The page loads only once the script is in place, so it runs before the page's own.
    const HRESULT added = web_view_->AddScriptToExecuteOnDocumentCreated(
        widen(host_->bridge_script()).c_str(),
        callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                 IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            [this, generation = generation_](HRESULT result, LPCWSTR) {
              if (generation != generation_) return S_OK;
              if (FAILED(result)) {
                fail_web_view("the bridge could not be added: " + describe_result(result), {});
              } else {
                start_page();
              }
              return S_OK;
            })
            .get());
    if (FAILED(added)) {
      fail_web_view("the bridge could not be added: " + describe_result(added), {});
    }
  }

  void start_page() {
    if (!open_) return;
    web_view_->Navigate(widen(host_->start_url()).c_str());
    // The start-up hook runs once, not again for a web view made again.
    if (!std::exchange(page_started_, true)) host_->page_loading();
  }

  void fit_web_view() {
    if (controller_ && open_) controller_->put_Bounds(window_->client_area());
  }

  void fail_web_view(std::string reason, std::string remedy) {
    if (open_) host_->window_failed("has no web view: " + std::move(reason), std::move(remedy));
  }

  // The web view draws pop-ups and takes keyboard focus in its own child window.
  void window_moved() {
    if (controller_) controller_->NotifyParentWindowPositionChanged();
  }
  void focus_web_view() {
    if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
  // A child window hears nothing of its parent's minimizing; hidden, the page rests.
  void show_web_view(bool visible) {
    if (controller_) controller_->put_IsVisible(visible ? TRUE : FALSE);
  }

  // Controller, web view and environment, so that a new start begins from nothing; whatever
  // the old ones still report is for another generation.
  void release_web_view() {
    ++generation_;
    if (controller_) controller_->Close();
    controller_.reset();
    web_view_.reset();
    environment_.reset();
  }

  // The window object itself stays until the loop has ended: this runs inside its destruction.
  void window_closed() {
    open_ = false;
    host_->window_closed();
    release_web_view();
    // Outside the loop a quit message would end the message box that reports the failure.
    if (looping_) PostQuitMessage(0);
  }

  HINSTANCE instance_;
  std::optional<ComApartment> apartment_;
  const std::shared_ptr<const TaskQueue> tasks_ = std::make_shared<TaskQueue>();
  std::optional<TaskWindow> task_window_;
  WindowHost* host_ = nullptr;
  std::unique_ptr<MainWindow> window_;
  bool open_ = false;
  bool looping_ = false;
  bool page_started_ = false;
  int generation_ = 0;
  // Counts the documents of the web view, for the answers of calls that an older one made.
  int document_ = 0;
  int creation_retries_ = 0;
  int recoveries_ = 0;
  ULONGLONG last_recovery_ = 0;
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> web_view_;
};

}  // namespace
}  // namespace webview2

std::unique_ptr<Backend> make_backend() {
  return std::make_unique<webview2::WebView2Backend>();
}

// The program has no console: a failure that ends it is shown before it ends.
void show_failure(std::string_view report, std::string_view remedy) {
  std::string text(report);
  if (!remedy.empty()) text += "\n\n" + std::string(remedy);
  MessageBoxW(nullptr, webview2::widen(text).c_str(),
              webview2::widen(app_config::kProductName).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace velmora::shell
