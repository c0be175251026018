#include <cstdio>
#include <cwchar>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include "WebView2.h"
#include "app_config.h"
#include "platform/win32/handle_win32.h"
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

// One running program per user session; a second start hands over to the first.
constexpr std::wstring_view kInstanceMutexPrefix = L"Local\\";

// The per-user folder of the web view's profile; beside the executable, where the runtime
// would put it, is not writable once the program is installed. The known folder, not the
// variable, which the environment the program was started from may lack or bend.
Expected<std::wstring> user_data_folder() {
  wchar_t* raw_base = nullptr;
  const HRESULT found =
      SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DEFAULT, nullptr, &raw_base);
  const TaskString base(raw_base);
  if (FAILED(found) || !base) {
    return Failure{"the folder for the user's local application data could not be found: " +
                   describe_result(FAILED(found) ? found : E_POINTER)};
  }
  return std::wstring(base.get()) + L"\\" + widen(app_config::kIdentifier) + L"\\EBWebView";
}

// Made here, so that a folder that cannot be made is named in the report.
Outcome make_folder(const std::wstring& folder) {
  const int made = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  // Both of the latter say that the folder exists already.
  if (made == ERROR_SUCCESS || made == ERROR_ALREADY_EXISTS || made == ERROR_FILE_EXISTS) {
    return Done{};
  }
  return Failure{"the web view's profile folder " + narrow(folder) +
                 " could not be made: " + win32::describe_os_error(static_cast<DWORD>(made))};
}

// The runtime reads it as it makes the environment, before the first frame; the controller's
// own setting comes later and leaves a white flash. AARRGGBB, opaque.
void set_default_background_for_new_environments() {
  wchar_t colour[9];
  std::swprintf(colour, 9, L"FF%02X%02X%02X", kWindowBackground.red, kWindowBackground.green,
                kWindowBackground.blue);
  SetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", colour);
}

// The first of the set-up's calls that failed, named, or nothing. Every call has been made by
// then; a setting left at its default would offer what the window must not.
std::optional<std::string> first_failure(
    std::initializer_list<std::pair<HRESULT, std::string_view>> calls) {
  for (const auto& [result, what] : calls) {
    if (FAILED(result)) return std::string(what) + ": " + describe_result(result);
  }
  return std::nullopt;
}

std::wstring failure_text(std::string_view report, std::string_view remedy) {
  std::string text(report);
  if (!remedy.empty()) text += "\n\n" + std::string(remedy);
  return widen(text);
}

// With no window to own it, it comes to the front and stays there, so that it cannot open
// behind the window the user started the program from.
void show_unowned_failure_box(const std::wstring& text) {
  MessageBoxW(nullptr, text.c_str(), widen(app_config::kProductName).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND | MB_TOPMOST);
}

// A second start: the first one's window comes to the front, restored if minimized. The first
// may still be making it.
void bring_running_window_forward() {
  for (int tries = 0; tries < 40; ++tries) {
    if (const HWND running = FindWindowW(kMainWindowClass, nullptr)) {
      if (IsIconic(running)) ShowWindow(running, SW_RESTORE);
      SetForegroundWindow(running);
      return;
    }
    Sleep(50);
  }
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
    // The window went before its box could show; it shows on its own now.
    if (failure_box_ && !failure_box_shown_) show_unowned_failure_box(*failure_box_);
  }
  WebView2Backend(const WebView2Backend&) = delete;
  WebView2Backend& operator=(const WebView2Backend&) = delete;

  std::string_view name() const override { return "WebView2 shell"; }
  Origin origin() const override { return kOrigin; }
  std::string_view bridge_transport() const override { return kWebView2Transport; }

  Outcome start() override {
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

  std::shared_ptr<const UiThread> ui_thread() const override { return tasks_; }

  void open_window(WindowHost& host) override {
    host_ = &host;
    const std::wstring mutex_name =
        std::wstring(kInstanceMutexPrefix) + widen(app_config::kIdentifier);
    instance_lock_ = win32::Handle(CreateMutexW(nullptr, FALSE, mutex_name.c_str()));
    if (instance_lock_.valid() && GetLastError() == ERROR_ALREADY_EXISTS) {
      bring_running_window_forward();
      // The window of this start is the running one: a normal end.
      return host.window_closed();
    }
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
    events.zoomed = [this](double zoom) { zoom_page(zoom); };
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
    // Lets the Restart Manager start it again after an update replaced its files; not after a
    // crash or a hang, which would only repeat.
    RegisterApplicationRestart(nullptr, RESTART_NO_CRASH | RESTART_NO_HANG);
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

  bool show_failure_in_window(std::string_view report, std::string_view remedy) override {
    if (!open_ || window_->closing()) return false;
    failure_box_ = failure_text(report, remedy);
    return true;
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
    Expected<std::wstring> folder = user_data_folder();
    if (!folder) return fail_web_view(folder.error(), {});
    profile_folder_ = std::move(folder).value();
    if (const Outcome made = make_folder(profile_folder_); !made) {
      return fail_web_view(made.error(), {});
    }
    set_default_background_for_new_environments();
    const HRESULT started = CreateCoreWebView2EnvironmentWithOptions(
        nullptr, profile_folder_.c_str(), nullptr,
        callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                 IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [this, generation = generation_](HRESULT result,
                                             ICoreWebView2Environment* environment) {
              if (generation == generation_) environment_created(result, environment);
              return S_OK;
            })
            .get());
    if (FAILED(started)) environment_created(started, nullptr);
  }

  // An unusable profile folder is the usual cause, so the report names it.
  std::string environment_failure(HRESULT result) const {
    return "the WebView2 environment with its profile in " + narrow(profile_folder_) +
           " failed: " + describe_result(result);
  }

  void environment_created(HRESULT result, ICoreWebView2Environment* environment) {
    const bool window_open = open_ && !window_->closing();
    switch (after_creation(result, environment != nullptr, window_open, environment_retries_)) {
      case Creation::closed:
        return;  // closed meanwhile: a normal end
      case Creation::retry:
        ++environment_retries_;
        return later([this] {
          release_web_view();
          create_environment();
        });
      case Creation::failed:
        return fail_web_view(environment_failure(FAILED(result) ? result : E_POINTER), {});
      case Creation::ready:
        break;
    }
    environment_retries_ = 0;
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
    switch (after_creation(result, static_cast<bool>(created), window_open, creation_retries_)) {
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
    if (const std::optional<std::string> failed = set_up_web_view()) {
      return fail_web_view("the web view could not be set up: " + *failed, {});
    }
    // The window had the focus before the web view existed; Tab, Enter and Space go to the page.
    if (GetFocus() == window_->handle()) focus_web_view();
  }

  // Each step stops the start at its first failed call: fail closed.
  std::optional<std::string> set_up_web_view() {
    std::optional<std::string> failed = paint_and_place();
    if (!failed) {
      if (const HRESULT got = controller_->get_CoreWebView2(web_view_.put()); FAILED(got)) {
        return "get_CoreWebView2: " + describe_result(got);
      }
      if (!web_view_) return "get_CoreWebView2: " + describe_result(E_POINTER);
    }
    for (auto step : {&WebView2Backend::turn_off_browser_features, &WebView2Backend::serve_page,
                      &WebView2Backend::guard_navigation, &WebView2Backend::watch_processes,
                      &WebView2Backend::carry_bridge}) {
      if (failed) break;
      failed = (this->*step)();
    }
    return failed;
  }

  std::optional<std::string> paint_and_place() {
    HRESULT painted = S_OK;
    if (const auto colour =
            controller_.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
      painted = colour->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{
          255, kWindowBackground.red, kWindowBackground.green, kWindowBackground.blue});
    }
    if (std::optional<std::string> failed = follow_rasterization_scale()) return failed;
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
  std::optional<std::string> follow_rasterization_scale() {
    const auto scaled = controller_.query<ICoreWebView2Controller3>(IID_ICoreWebView2Controller3);
    if (!scaled) return std::nullopt;
    fit_page_to(scaled);
    EventRegistrationToken token{};
    const HRESULT added = scaled->add_RasterizationScaleChanged(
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
    return first_failure({{added, "add_RasterizationScaleChanged"}});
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

  // A runtime too old for a later settings interface has none of its features either.
  std::optional<std::string> turn_off_browser_features() {
    ComPtr<ICoreWebView2Settings> settings;
    const HRESULT got = web_view_->get_Settings(settings.put());
    if (FAILED(got) || !settings) {
      return "get_Settings: " + describe_result(FAILED(got) ? got : E_POINTER);
    }
    const BrowserFeatures& features = host_->browser_features();
    HRESULT keys_set = S_OK;
    if (const auto keys = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
      keys_set = keys->put_AreBrowserAcceleratorKeysEnabled(features.browser_keys);
    }
    HRESULT pinch_set = S_OK;
    if (const auto pinch = settings.query<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5)) {
      pinch_set = pinch->put_IsPinchZoomEnabled(features.zoom);
    }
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

  // Only the page's own documents ask; workers of other web views in the environment do not
  // come here. A runtime without source kinds has only the older call.
  HRESULT filter_page_requests() {
    if (const auto kinds = web_view_.query<ICoreWebView2_22>(IID_ICoreWebView2_22)) {
      return kinds->AddWebResourceRequestedFilterWithRequestSourceKinds(
          kOriginFilter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
          COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT);
    }
    return web_view_->AddWebResourceRequestedFilter(kOriginFilter,
                                                    COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  }

  std::optional<std::string> serve_page() {
    const HRESULT filtered = filter_page_requests();
    EventRegistrationToken token{};
    const HRESULT added = web_view_->add_WebResourceRequested(
        callback<ICoreWebView2WebResourceRequestedEventHandler,
                 IID_ICoreWebView2WebResourceRequestedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
              respond(args);
              return S_OK;
            })
            .get(),
        &token);
    return first_failure(
        {{filtered, "AddWebResourceRequestedFilter"}, {added, "add_WebResourceRequested"}});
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

  // A navigation without an address, or while the window fails, goes nowhere either.
  std::optional<std::string> guard_navigation() {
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
    return first_failure(
        {{navigation, "add_NavigationStarting"}, {new_window, "add_NewWindowRequested"}});
  }

  // What the page could not be kept from would leave the origin: the window fails instead.
  void refused(HRESULT result, std::string_view what) {
    if (SUCCEEDED(result)) return;
    later([this, text = std::string(what) + " could not be refused: " + describe_result(result)] {
      fail_web_view(text, {});
    });
  }

  // A lost renderer leaves an error page and a lost browser process a closed web view, both
  // with a dead bridge, until the page is loaded again or the web view made again.
  std::optional<std::string> watch_processes() {
    EventRegistrationToken token{};
    const HRESULT added = web_view_->add_ProcessFailed(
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
    return first_failure({{added, "add_ProcessFailed"}});
  }

  void process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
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

  // Calls run on the shell's command thread; each answer comes back through the task window,
  // also while the window is being moved, and goes only to the document that made the call:
  // a new document numbers its calls from 1 again.
  std::optional<std::string> carry_bridge() {
    EventRegistrationToken token{};
    // Raised for every new document, before its scripts run: the calls of the one before go.
    const HRESULT loading = web_view_->add_ContentLoading(
        callback<ICoreWebView2ContentLoadingEventHandler,
                 IID_ICoreWebView2ContentLoadingEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
              host_->new_document();
              return S_OK;
            })
            .get(),
        &token);
    if (FAILED(loading)) return first_failure({{loading, "add_ContentLoading"}});
    const HRESULT received = web_view_->add_WebMessageReceived(
        callback<ICoreWebView2WebMessageReceivedEventHandler,
                 IID_ICoreWebView2WebMessageReceivedEventHandler>(
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
              wchar_t* raw_source = nullptr;
              wchar_t* raw_message = nullptr;
              const HRESULT got_source = args->get_Source(&raw_source);
              const TaskString source(raw_source);
              const HRESULT got_message = args->TryGetWebMessageAsString(&raw_message);
              const TaskString message(raw_message);
              if (FAILED(got_source) || FAILED(got_message) || failure_box_) return S_OK;
              // Read in place: a call without the key costs no copy of it.
              const std::optional<WebCall> web_call =
                  read_web_call(message ? std::wstring_view(message.get()) : std::wstring_view());
              if (!web_call) return S_OK;
              Reply reply = [this, generation = generation_, id = web_call->id](Answer answer) {
                if (!open_ || !web_view_ || failure_box_ || generation != generation_) return;
                web_view_->PostWebMessageAsJson(widen(web_reply(id, answer)).c_str());
              };
              // Without an address the source is no origin's, and the call is refused.
              host_->receive(source ? narrow(source.get()) : std::string(),
                             EscapedCall(web_call->escaped_call), std::move(reply));
              return S_OK;
            })
            .get(),
        &token);
    if (FAILED(received)) return first_failure({{received, "add_WebMessageReceived"}});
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
    if (FAILED(added)) return "the bridge could not be added: " + describe_result(added);
    return std::nullopt;
  }

  void start_page() {
    if (!open_) return;
    if (const HRESULT opened = web_view_->Navigate(widen(host_->start_url()).c_str());
        FAILED(opened)) {
      return fail_web_view("the page could not be opened: " + describe_result(opened), {});
    }
    // The start-up hook runs once, not again for a web view made again.
    if (!std::exchange(page_started_, true)) host_->page_loading();
  }

  void fit_web_view() {
    if (controller_ && open_) controller_->put_Bounds(window_->client_area());
  }

  // The whole page in a window that the work area holds: no scroll bar, ever.
  void zoom_page(double zoom) {
    if (!controller_ || !open_) return;
    if (const HRESULT zoomed = controller_->put_ZoomFactor(zoom); FAILED(zoomed)) {
      later([this, zoomed] {
        fail_web_view("the page's zoom could not be set: " + describe_result(zoomed), {});
      });
    }
  }

  void show_failure_box() {
    if (!open_ || failure_box_shown_) return;
    failure_box_shown_ = true;
    MessageBoxW(window_->handle(), failure_box_->c_str(), widen(app_config::kProductName).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    if (open_) window_->close();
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
    // Its page has gone with it; the calls it left waiting go too.
    host_->new_document();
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

}  // namespace
}  // namespace webview2

std::unique_ptr<Backend> make_backend() {
  return std::make_unique<webview2::WebView2Backend>();
}

// The program has no console: a failure that ends it is shown before it ends.
void show_failure(std::string_view report, std::string_view remedy) {
  webview2::show_unowned_failure_box(webview2::failure_text(report, remedy));
}

}  // namespace velmora::shell
