/*
 * Opens one window, fills it with a WebView2 page and runs the message loop until that window
 * closes. Start-up is a chain of callbacks: the environment leads to the controller, the
 * controller to the web view, and the page is loaded after its handlers and the bridge script are
 * in place. Requests under the application's origin are answered from the definition's assets, and
 * web messages go through the bridge and back as JSON. Links of the chain that can finish after
 * the window has gone check `open_` first. The shell's own failures end the process, while those
 * of the start-up hook go back to the caller.
 */
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include <windows.h>

#include <shlwapi.h>

#include "WebView2.h"
#include "app_config.h"
#include "platform/win32/os_error.h"
#include "shell/shell.h"
#include "shell/webview2/com.h"
#include "shell/webview2/main_window.h"
#include "shell/webview2/text_win32.h"
#include "shell/webview2/ui_tasks.h"
#include "shell/webview2/webview2_shell.h"

namespace velmora::shell {
namespace webview2 {
namespace {

// The exit status after the shell's own failure report: the window or its web view is missing.
constexpr int kShellFailureStatus = 1;

// Wraps a lambda as the COM handler that a WebView2 call expects. The callers pass `.get()` of the
// temporary, which lasts until the end of that statement; by COM's rules the callee takes its own
// reference if it keeps the handler for later.
template <class Interface, const IID& kIid, class Function>
ComPtr<Interface> callback(Function function) {
  return Callback<Interface, kIid>::make(std::move(function));
}

// The per-user folder of the web view's profile; beside the executable, where the runtime
// would put it, is not writable once the program is installed.
std::wstring user_data_folder() {
  // With no buffer the call returns the size including the terminating null, with a buffer the
  // length without it. For a value of 4 characters that is 5, then 4, so the resize below drops
  // the null. An unset variable gives 0 and an empty path, which create_environment() turns into
  // the runtime's default folder.
  const DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
  if (size == 0) return {};
  std::wstring folder(size, L'\0');
  folder.resize(GetEnvironmentVariableW(L"LOCALAPPDATA", folder.data(), size));
  if (folder.empty()) return {};
  return folder + L"\\" + widen(app_config::kIdentifier) + L"\\EBWebView";
}

// The main window, its web view and the way from the first window to the running page. Every
// method runs on the UI thread.
class Application final : public PageWindow {
 public:
  // Definition and bridge are kept as references and must outlive this object; run_application()
  // has both outside the block that holds it.
  Application(const AppDefinition& definition, const Bridge& bridge)
      : definition_(definition), bridge_(bridge), instance_(GetModuleHandleW(nullptr)) {}

  // Does something only if window_closed() has not already released the controller. The
  // destructor's body runs before the members go, so `window_` still exists here.
  ~Application() override {
    if (controller_) controller_->Close();
  }
  // The window's events and the web view's handlers capture `this`, so the object must stay at one
  // address.
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs until the main window is closed. A failure of the start-up hook is the program's; a
  // missing window or web view is the shell's own, in shell_failure().
  Outcome run() {
    // A local, so that the task window lasts for the whole loop and goes when run() returns.
    const TaskWindow tasks(instance_, tasks_);
    if (!tasks) {
      return Failure{"the shell's task window could not be created: " +
                     win32::describe_os_error(GetLastError())};
    }

    MainWindow::Events events;
    events.resized = [this] { fit_web_view(); };
    events.moved = [this] { window_moved(); };
    events.focused = [this] { window_focused(); };
    events.closed = [this] { window_closed(); };
    Expected<std::unique_ptr<MainWindow>> created =
        MainWindow::create(instance_, std::move(events));
    if (!created) {
      // The outcome is Done although nothing opened: run_application() looks at shell_failure()
      // before it looks at the outcome.
      shell_failure_ = "the window \"" + label_ + "\" could not be created: " + created.error();
      return Done{};
    }
    window_ = std::move(created).value();
    // Must come before create_environment(), whose failure path closes the window only while this
    // is set.
    open_ = true;
    // For tests on machines without the runtime, where the window closes again at once.
    if (GetEnvironmentVariableW(L"VELMORA_REPORT_WINDOW", nullptr, 0) != 0) {
      std::fprintf(stderr, "window \"%s\": %s\n", label_.c_str(),
                   describe_window(window_->handle()).c_str());
    }

    create_environment();
    // A failure inside create_environment() has already destroyed the window and run
    // window_closed(), so there is nothing left to wait for.
    if (open_) {
      MSG message;
      // GetMessageW returns 0 for the quit message that window_closed() posts and -1 on an error;
      // both end the loop.
      while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
    return outcome_;
  }

  const std::optional<std::string>& shell_failure() const { return shell_failure_; }

  void evaluate_script(const std::string& script) override {
    // Before the web view exists and after the window has closed, the script is dropped without
    // notice. With no completion handler, its result is not reported either.
    if (web_view_) web_view_->ExecuteScript(widen(script).c_str(), nullptr);
  }

 private:
  void create_environment() {
    wchar_t* raw_version = nullptr;
    const HRESULT found = GetAvailableCoreWebView2BrowserVersionString(nullptr, &raw_version);
    const TaskString version(raw_version);
    // A call that succeeds without a version also counts as no runtime. The result's text is added
    // only for a failed call, since a success code would explain nothing.
    if (FAILED(found) || !version) {
      std::string reason = "no Microsoft Edge WebView2 Runtime is installed on this PC";
      if (FAILED(found)) reason += ": " + describe_result(found);
      return fail_web_view(reason);
    }
    const std::wstring folder = user_data_folder();
    // The first null selects the installed runtime. Failure can show in two places: in the
    // returned result if the work could not begin, or later in the handler, which the message loop
    // delivers.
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
    // The user may have closed the window while the environment was being made, and there is then
    // no parent for a controller.
    if (!open_) return;
    // The pointer is only lent for the callback, hence share(); respond() uses adopt() for a
    // stream whose reference it already owns.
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
    // An older runtime may lack this interface; the query then yields nothing and the web view
    // keeps its default background.
    if (const auto painted =
            controller_.query<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
      // COLORREF holds blue in the high byte and red in the low one, while the WebView2 colour is
      // listed as alpha, red, green, blue. So 0x00302010 becomes {255, 16, 32, 48}, fully opaque.
      const COLORREF colour = background_colour();
      painted->put_DefaultBackgroundColor(
          COREWEBVIEW2_COLOR{255, GetRValue(colour), GetGValue(colour), GetBValue(colour)});
    }
    // Resize events that came before the controller existed did nothing, so the first bounds are
    // set here.
    fit_web_view();
    if (const HRESULT got = controller_->get_CoreWebView2(web_view_.put()); FAILED(got)) {
      return fail_web_view("the web view failed: " + describe_result(got));
    }
    // The order matters: carry_bridge() sets off the navigation, and by then the page must be
    // served and the navigation guard in place.
    serve_page();
    guard_navigation();
    carry_bridge();
  }

  void serve_page() {
    // WebResourceRequested is raised only for addresses that match a filter, so without this line
    // respond() would not be called.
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

  // Each early return leaves the request without a response from here, and WebView2 carries on
  // with it in its usual way.
  void respond(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request) return;
    wchar_t* raw_uri = nullptr;
    if (FAILED(request->get_Uri(&raw_uri))) return;
    const TaskString uri(raw_uri);
    const std::optional<std::string> path = page_path_of(narrow(uri.get()));
    if (!path) return;

    const PageResponse page = respond_to_page_request(definition_.assets, *path);
    // SHCreateMemStream copies the bytes, so the stream does not depend on `page` after this call.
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

  // The bridge script, key included, goes into every top-level document, so the page never
  // leaves the application's origin, and no other window opens.
  void guard_navigation() {
    EventRegistrationToken token{};
    web_view_->add_NavigationStarting(
        callback<ICoreWebView2NavigationStartingEventHandler,
                 IID_ICoreWebView2NavigationStartingEventHandler>(
            [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
              wchar_t* raw_uri = nullptr;
              const HRESULT got = args->get_Uri(&raw_uri);
              const TaskString uri(raw_uri);
              // An address that cannot be read counts as outside the origin. The test for failure
              // comes first, so that a missing string is not converted. The shell's own Navigate()
              // in start_page() passes through here as well.
              if (FAILED(got) || !inside_origin(narrow(uri.get()))) args->put_Cancel(TRUE);
              return S_OK;
            })
            .get(),
        &token);
    web_view_->add_NewWindowRequested(
        callback<ICoreWebView2NewWindowRequestedEventHandler,
                 IID_ICoreWebView2NewWindowRequestedEventHandler>(
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
              // Handled with no window supplied, the request ends here.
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
              // TryGetWebMessageAsString fails for a message that is not a string, so a page that
              // posts an object gets no answer.
              if (FAILED(got_source) || FAILED(got_message)) return S_OK;
              // The sender's address goes along with the text, and an empty result means that
              // nothing is posted back.
              const std::optional<std::string> reply =
                  answer_web_message(bridge_, narrow(source.get()), narrow(message.get()));
              if (reply) sender->PostWebMessageAsJson(widen(*reply).c_str());
              return S_OK;
            })
            .get(),
        &token);
    // The page loads only once the script is in place, so it runs before the page's own.
    const HRESULT added = web_view_->AddScriptToExecuteOnDocumentCreated(
        widen(bridge_.script(kWebView2Transport)).c_str(),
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
    // The script is added asynchronously, so the window may have closed in the meantime.
    if (!open_) return;
    const std::string start = std::string(kOrigin) + "/" + std::string(app_config::kWindowUrl);
    web_view_->Navigate(widen(start).c_str());
    // Registered before the hook runs, so that the hook can already reach the window by its label
    // through the handle.
    windows_->add(label_, *this);
    // The handle shares the task queue but has only a weak reference to the windows, so a copy
    // that outlives this object does not keep the set alive.
    const Outcome started =
        definition_.on_startup(AppHandle(tasks_, std::weak_ptr<WindowSet>(windows_)));
    if (!started) {
      // Goes into `outcome_` and not `shell_failure_`: run() returns it to the caller, and the
      // process is not ended here.
      outcome_ = started;
      close_window();
    }
  }

  void fit_web_view() {
    // Sizing can be reported while MainWindow::create() is still running, when `window_` is null;
    // `open_` is false until it has been set.
    if (controller_ && open_) controller_->put_Bounds(window_->client_area());
  }

  void fail_web_view(std::string reason) {
    // Recorded before the window is closed. run() still returns Done, and the message is picked up
    // through shell_failure().
    shell_failure_ = "the window \"" + label_ + "\" has no web view: " + std::move(reason);
    close_window();
  }

  void close_window() {
    // DestroyWindow works synchronously, so window_closed() has run by the time it returns; the
    // check keeps a second call from destroying the window again.
    if (open_) DestroyWindow(window_->handle());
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
    // Cleared first, so that whatever the steps below set off finds the window closed. The label
    // is removed even if start_page() never added it.
    open_ = false;
    windows_->remove(label_);
    // Close() shuts the web view down even if something else still holds a reference, which
    // dropping ours would not ensure. With both pointers then null, later scripts, moves and focus
    // changes do nothing.
    if (controller_) controller_->Close();
    controller_.reset();
    web_view_.reset();
    PostQuitMessage(0);
  }

  const AppDefinition& definition_;
  const Bridge& bridge_;
  HINSTANCE instance_;
  const std::string label_{app_config::kWindowLabel};
  const std::shared_ptr<const TaskQueue> tasks_ = std::make_shared<TaskQueue>();
  const std::shared_ptr<LabelledWindows> windows_ = std::make_shared<LabelledWindows>();
  // Declared before the COM pointers and therefore destroyed after them.
  std::unique_ptr<MainWindow> window_;
  // True from the window's creation until window_closed(); while it is true, `window_` is not
  // null.
  bool open_ = false;
  // Kept after start-up because respond() creates its responses with it.
  ComPtr<ICoreWebView2Environment> environment_;
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> web_view_;
  Outcome outcome_ = Done{};
  std::optional<std::string> shell_failure_;
};

}  // namespace
}  // namespace webview2

Outcome run_application(const AppDefinition& definition) {
  using namespace webview2;
  // Declared first, so that on a normal return COM is left only after the objects that use it are
  // gone.
  const ComApartment apartment;
  if (FAILED(apartment.result())) {
    return Failure{"COM could not be initialised: " + describe_result(apartment.result())};
  }
  // Drawn anew for each run and before any window exists; a failure here is returned like any
  // other.
  Expected<std::string> key = draw_bridge_key();
  if (!key) return Failure{key.error()};
  const Bridge bridge(std::move(key).value(), definition.route);

  std::optional<std::string> shell_failure;
  Outcome outcome = Done{};
  {
    // In a block of its own because std::exit below does not destroy locals: the window and web
    // view are gone before it is reached.
    Application application(definition, bridge);
    outcome = application.run();
    // shell_failure() returns a reference into the application, so the text is copied out before
    // the block ends.
    shell_failure = application.shell_failure();
  }
  if (shell_failure) {
    // The shell ends the program itself here, with everything above already released.
    std::fprintf(stderr, "WebView2 shell: %s\n", shell_failure->c_str());
    std::fflush(stderr);
    std::exit(kShellFailureStatus);
  }
  return outcome;
}

}  // namespace velmora::shell
