#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "base/language.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/window_request.h"

// The web-view shell as the program sees it. Everything here is shared by the backends; each
// backend (gtk/, webview2/) fills the hooks of shell/backend.h.
namespace velmora::shell {

// A window's page, on the UI thread.
class PageWindow {
 public:
  virtual ~PageWindow() = default;
  // Hands the script to the page and returns at once; its result and failures are dropped.
  virtual void evaluate_script(const std::string& script) = 0;
};

// The windows that exist right now; used on the UI thread only.
class WindowSet {
 public:
  virtual ~WindowSet() = default;
  virtual PageWindow* find(std::string_view label) = 0;
};

// The windows a backend has open, by label; used on the UI thread only.
class LabelledWindows final : public WindowSet {
 public:
  PageWindow* find(std::string_view label) override {
    const auto found = windows_.find(label);
    return found != windows_.end() ? found->second : nullptr;
  }
  void add(std::string_view label, PageWindow& window) { windows_.emplace(label, &window); }
  void remove(std::string_view label) { windows_.erase(std::string(label)); }

 private:
  std::map<std::string, PageWindow*, std::less<>> windows_;
};

// Queues work for the UI thread; callable from any thread.
class UiThread {
 public:
  virtual ~UiThread() = default;
  virtual void post(std::function<void()> task) const = 0;
};

// A copyable handle to the running application, safe to use from any thread.
class AppHandle {
 public:
  AppHandle(std::shared_ptr<const UiThread> ui, std::weak_ptr<WindowSet> windows)
      : ui_(std::move(ui)), windows_(std::move(windows)) {}

  // Runs the script in the page of the window `label` without waiting; nothing happens when
  // no such window exists by the time the UI thread gets to it.
  void evaluate_script(std::string label, std::string script) const;

 private:
  std::shared_ptr<const UiThread> ui_;
  std::weak_ptr<WindowSet> windows_;
};

// Called once on the UI thread, after the windows exist and their pages have started loading.
using StartupHook = std::function<Outcome(const AppHandle&)>;

struct AppDefinition {
  AssetTable assets;
  // Runs on the shell's command thread, one call at a time, in the order the calls came.
  CommandRouter route;
  StartupHook on_startup;
  // Called on the UI thread once the main window has gone, before the shell waits for the
  // command under way: it should make that command end at once (the program is closing).
  std::function<void()> stop_commands;
  // The run's language (chosen_language), for the page and the window's own texts.
  std::string_view language = kSourceLanguage;
  // What the command line asks of the window; a second start hands them to the running one.
  std::vector<WindowRequest> requests;
};

// Why a run ended other than by closing the main window; the program's entry turns it into
// its report and exit status.
struct RunFailure {
  enum class Stage {
    application,  // the application could not be built, or its start-up hook failed
    window,       // the main window or its web view could not be had
    // another start of the program runs, but no window of it took this start's hand-over
    already_running,
  };
  Stage stage;
  // For `window` and `already_running` the shell's whole report; for `application` the
  // reason alone.
  std::string text;
  // What the user can do about it, where the shell knows (install a missing runtime); shown
  // with the report.
  std::string remedy;
  // The backend has shown it already, in a box owned by the window before that closed.
  bool shown = false;
};

// The report of a failed run as the user and standard error get it.
std::string failure_report(const RunFailure& failure);

// Builds the application from the compiled-in configuration, opens the main window, calls the
// start-up hook once its page is loading and runs the event loop until the window is closed.
std::optional<RunFailure> run_application(const AppDefinition& definition);

// Shows a failed run's report and remedy to the user and returns once they have seen it; the
// program's entry calls it after writing the report to standard error. The Windows program has
// no console, so it shows a message box titled with the product name, its own words in
// `language`; on Linux the report on standard error is what a user sees.
// `failed` is false for a start that ends because the program runs already.
void show_failure(std::string_view report, std::string_view remedy, std::string_view language,
                  bool failed = true);

}  // namespace velmora::shell
