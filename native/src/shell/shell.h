#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "shell/assets.h"
#include "shell/bridge.h"

// The web-view shell as the program sees it. Everything here is shared by the backends; a
// backend (gtk/, later webview2/) implements run_application and the two small interfaces
// behind the application handle.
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
  CommandRouter route;
  StartupHook on_startup;
};

// Builds the application from the compiled-in configuration, calls the start-up hook and runs
// the event loop until the main window is closed. A failure means the application could not
// be built or started; its text says why.
Outcome run_application(const AppDefinition& definition);

}  // namespace velmora::shell
