#include <cwchar>
#include <optional>
#include <string>
#include <utility>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include "app_config.h"
#include "platform/win32/os_error_win32.h"
#include "shell/colour.h"
#include "shell/failure_box.h"
#include "shell/webview2/backend_webview2.h"
#include "shell/webview2/recovery_webview2.h"
#include "shell/webview2/runtime_webview2.h"
#include "shell/webview2/text_webview2.h"

namespace velmora::shell::webview2 {
namespace {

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

}  // namespace

void WebView2Backend::create_environment() {
  // Again on every new start: an update or an uninstall may have taken the runtime since.
  if (const std::optional<std::string> missing = missing_runtime()) {
    return fail_web_view(*missing, missing_runtime_remedy(host_->language()));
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
          [this, generation = generation_](HRESULT result, ICoreWebView2Environment* environment) {
            if (generation == generation_) environment_created(result, environment);
            return S_OK;
          })
          .get());
  if (FAILED(started)) environment_created(started, nullptr);
}

// An unusable profile folder is the usual cause, so the report names it.
std::string WebView2Backend::environment_failure(HRESULT result) const {
  return "the WebView2 environment with its profile in " + narrow(profile_folder_) +
         " failed: " + describe_result(result);
}

void WebView2Backend::environment_created(HRESULT result, ICoreWebView2Environment* environment) {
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

void WebView2Backend::controller_created(HRESULT result, ICoreWebView2Controller* controller) {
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

}  // namespace velmora::shell::webview2
