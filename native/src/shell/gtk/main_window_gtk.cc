/*
 * Builds a toplevel window around a WebKit view and turns the signals of both into calls on the
 * host. The constructor creates the widgets, connects the handlers, sets size, colours and icons,
 * and then loads the host's start address. From there control runs the other way: WebKit asks
 * before it navigates and reports how a load goes, and GTK reports the end of the window. The
 * open_ flag is cleared at that end, and from then on closing, presenting or running a script does
 * nothing.
 */
#include <optional>
#include <string>
#include <string_view>

#include "app_config.h"
#include "shell/colour.h"
#include "shell/gtk/shell_gtk.h"

namespace velmora {
extern const std::string_view kWindowIcon32;
extern const std::string_view kWindowIcon128;
}  // namespace velmora

namespace velmora::shell::gtk {
namespace {

constexpr GdkRGBA background_colour() {
  // Dividing by 255.0 brings a channel into GDK's range of 0 to 1: 51 becomes 0.2 and 255 becomes
  // 1.0.
  return GdkRGBA{kWindowBackground.red / 255.0, kWindowBackground.green / 255.0,
                 kWindowBackground.blue / 255.0, 1.0};
}

// Null when there is no PNG loader or the data cannot be decoded; set_icons then leaves that size
// out.
GObjectPtr<GdkPixbuf> pixbuf_from_png(std::string_view png) {
  const GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return nullptr;
  // A failed write closes the loader by itself, so close is called only after a good one.
  const bool read =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(),
                              nullptr) &&
      gdk_pixbuf_loader_close(loader.get(), nullptr);
  GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  // The loader owns its pixbuf and is released on return, so the caller needs a reference of its
  // own.
  return pixbuf != nullptr ? add_reference(pixbuf) : nullptr;
}

void set_icons(GtkWindow* window) {
  GList* icons = nullptr;
  const GObjectPtr<GdkPixbuf> small = pixbuf_from_png(kWindowIcon32);
  const GObjectPtr<GdkPixbuf> large = pixbuf_from_png(kWindowIcon128);
  if (small) icons = g_list_append(icons, small.get());
  if (large) icons = g_list_append(icons, large.get());
  // The window takes its own references to the pixbufs, so below only the list nodes are freed,
  // and small and large drop theirs at the end of the scope.
  gtk_window_set_icon_list(window, icons);
  g_list_free(icons);
}

void paint_background(GtkWidget* window) {
  const std::string css =
      "window { background-color: " + std::string(app_config::kWindowBackground) + "; }";
  const GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
  // A provider added to one style context styles that widget alone, not its children, so the web
  // view gets its colour separately in the constructor.
  gtk_style_context_add_provider(gtk_widget_get_style_context(window),
                                 GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

GObjectPtr<WebKitWebView> new_web_view(WebKitWebContext* context, WebKitUserContentManager* manager,
                                       const BrowserFeatures& features) {
  // The context and the content manager can only be given at construction, hence g_object_new with
  // properties.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", manager, nullptr));
  webkit_settings_set_enable_developer_extras(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                              features.developer_tools);
  // A new widget starts with a floating reference; sinking it makes this pointer an owner beside
  // the container that later holds the view.
  return GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
}

}  // namespace

// Members are initialised in the order the header declares them, so the widgets exist before
// signals are connected to them, and on destruction the handlers are disconnected before the
// widgets are released.
MainWindow::MainWindow(WebKitWebContext* context, WebKitUserContentManager* manager,
                       WindowHost& host)
    : host_(host),
      features_(host.browser_features()),
      window_(add_reference(gtk_window_new(GTK_WINDOW_TOPLEVEL))),
      web_view_(new_web_view(context, manager, features_)),
      destroyed_(window_.get(), "destroy", G_CALLBACK(on_destroy), this),
      navigation_(web_view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this),
      loads_(web_view_.get(), "load-changed", G_CALLBACK(on_load_changed), this),
      context_menu_(web_view_.get(), "context-menu", G_CALLBACK(on_context_menu), this) {
  GtkWindow* window = GTK_WINDOW(window_.get());
  gtk_window_set_title(window, std::string(app_config::kWindowTitle).c_str());
  // The size request is the minimum inner size; a window that cannot be resized keeps it.
  gtk_widget_set_size_request(GTK_WIDGET(web_view_.get()), app_config::kWindowWidth,
                              app_config::kWindowHeight);
  gtk_window_set_default_size(window, app_config::kWindowWidth, app_config::kWindowHeight);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  paint_background(window_.get());
  set_icons(window);

  const GdkRGBA background = background_colour();
  webkit_web_view_set_background_color(web_view_.get(), &background);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view_.get()));

  // Loading comes after the handlers are connected, so the first document is reported to the host
  // like any later one.
  webkit_web_view_load_uri(web_view_.get(), host_.start_url().c_str());
  gtk_widget_show_all(window_.get());
}

MainWindow::~MainWindow() {
  // Runs while the members are still whole: on_destroy is still connected and calls the host,
  // which must therefore outlive this window.
  close();
}

void MainWindow::close() {
  // After the user has closed the window open_ is false, so the destructor does not destroy it a
  // second time.
  if (open_) gtk_widget_destroy(window_.get());
}

void MainWindow::present() {
  if (open_) gtk_window_present(GTK_WINDOW(window_.get()));
}

void MainWindow::evaluate_script(const std::string& script) {
  if (!open_) return;
  // No callback is passed, so neither the script's result nor its error comes back to the caller.
  webkit_web_view_evaluate_javascript(web_view_.get(), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // Cleared before the host is told, so a script sent from within window_closed is dropped.
  window->open_ = false;
  window->host_.window_closed();
  // Quitting needs a running main loop; a window destroyed before or after it skips the call.
  if (gtk_main_level() > 0) gtk_main_quit();
}

// New windows are never opened.
gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                      WebKitPolicyDecisionType type, gpointer self) {
  // FALSE leaves the decision to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (uri != nullptr && static_cast<MainWindow*>(self)->host_.allows_navigation(uri)) {
      return FALSE;
    }
  }
  // Reached by new windows, by navigations without an address and by those the host does not
  // allow; TRUE says the decision is made.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Committed is where the document before has gone: until then it runs on, and may still call.
// Finished, the new one's scripts have run and its load event has been dispatched.
void MainWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  WindowHost& host = static_cast<MainWindow*>(self)->host_;
  if (event == WEBKIT_LOAD_STARTED) host.page_loaded(false);
  if (event == WEBKIT_LOAD_COMMITTED) host.new_document();
  if (event == WEBKIT_LOAD_FINISHED) host.page_loaded(true);
}

// Back, Forward, Stop and Reload are a browser's, not a launcher's; the page gets the click.
gboolean MainWindow::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*,
                                     WebKitHitTestResult*, gpointer self) {
  // TRUE suppresses the menu, hence the negation.
  return !static_cast<MainWindow*>(self)->features_.context_menu;
}

}  // namespace velmora::shell::gtk
