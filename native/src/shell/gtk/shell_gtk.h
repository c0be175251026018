#pragma once

#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/gtk/glib_ptr_gtk.h"
#include "shell/shell.h"

// The GTK backend's hooks: serve a request, carry bridge messages and their replies, create the
// window and run a script in it.
namespace velmora::shell::gtk {

inline constexpr const char* kScheme = "velmora";
inline constexpr std::string_view kOrigin = "velmora://localhost";

// Serves the page files of `assets` under kOrigin with the policy header.
void register_page_scheme(WebKitWebContext* context, const AssetTable& assets);

// Injects the bridge script into the top frame of every page of `manager` before the page's own
// scripts and answers its messages through `bridge`, which must outlive this.
class BridgeTransport {
 public:
  BridgeTransport(WebKitUserContentManager* manager, const Bridge& bridge);

 private:
  GObjectPtr<WebKitUserContentManager> manager_;
  SignalConnection messages_;
};

// The main window with its web view, built from the application configuration.
class MainWindow : public PageWindow {
 public:
  // `on_closed` runs once, when the window has been destroyed.
  MainWindow(WebKitWebContext* context, WebKitUserContentManager* manager,
             std::function<void()> on_closed);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  void evaluate_script(const std::string& script) override;

 private:
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);

  // Our own references keep both objects valid after the user has closed the window.
  GObjectPtr<GtkWidget> window_;
  GObjectPtr<WebKitWebView> web_view_;
  bool open_ = true;
  std::function<void()> on_closed_;
  SignalConnection destroyed_;
  SignalConnection navigation_;
};

}  // namespace velmora::shell::gtk
