#pragma once

#include <functional>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/backend.h"
#include "shell/browser_features.h"
#include "shell/gtk/glib_ptr_gtk.h"

// The GTK backend's native work: serve a request, carry bridge messages and their replies,
// create the window and run a script in it.
namespace velmora {
// bridge_transport_gtk.js
extern const std::string_view kGtkBridgeTransport;
}  // namespace velmora

namespace velmora::shell::gtk {

inline constexpr const char* kScheme = "velmora";
inline constexpr Origin kOrigin{"velmora://localhost"};

// Answers every request under the scheme through `host`, with the policy header.
void register_page_scheme(WebKitWebContext* context, const WindowHost& host);

// Injects the bridge script into the top frame of every page of `manager` before the page's own
// scripts and hands its messages to `host`, which must outlive this, as sent by `view`'s page.
class BridgeTransport {
 public:
  BridgeTransport(WebKitUserContentManager* manager, WindowHost& host);
  // The page whose address the messages carry as their source.
  void set_view(WebKitWebView* view) { view_ = view; }

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);

  WindowHost& host_;
  WebKitWebView* view_ = nullptr;
  GObjectPtr<WebKitUserContentManager> manager_;
  SignalConnection messages_;
};

// The main window with its web view, built from the application configuration.
class MainWindow : public PageWindow {
 public:
  MainWindow(WebKitWebContext* context, WebKitUserContentManager* manager, WindowHost& host);
  ~MainWindow() override;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  void evaluate_script(const std::string& script) override;
  WebKitWebView* view() const { return web_view_.get(); }
  bool open() const { return open_; }
  void close();
  // To the front, for a later start.
  void present();

 private:
  static void on_destroy(GtkWidget* widget, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer self);

  WindowHost& host_;
  const BrowserFeatures features_;
  // Our own references keep both objects valid after the user has closed the window.
  GObjectPtr<GtkWidget> window_;
  GObjectPtr<WebKitWebView> web_view_;
  bool open_ = true;
  SignalConnection destroyed_;
  SignalConnection navigation_;
  SignalConnection loads_;
  SignalConnection context_menu_;
};

// The program's one instance in the session, by its identifier on the session bus where the
// session has one: a second start hands its requests to the running program and ends.
class SingleInstance {
 public:
  explicit SingleInstance(WindowHost& host);
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Another start runs, and this start's requests went to it.
  bool handed_over() const { return handed_over_; }
  // The running program's window, which a later start brings forward.
  void set_window(MainWindow& window) { window_ = &window; }

 private:
  static void on_activate(GApplication* application, gpointer self);
  static void on_request(GSimpleAction* action, GVariant* parameter, gpointer self);

  WindowHost& host_;
  MainWindow* window_ = nullptr;
  bool handed_over_ = false;
  GObjectPtr<GApplication> application_;
  GObjectPtr<GSimpleAction> request_;
  std::optional<SignalConnection> activated_;
  std::optional<SignalConnection> requested_;
};

}  // namespace velmora::shell::gtk
