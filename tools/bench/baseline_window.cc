// The yardstick for the program: a bare GTK window with a web view that loads the same page
// files from disk and answers `status` at once. It shares no code with the program, so that
// what it costs is what a web view alone costs.
//
// Usage: baseline-window PAGE_DIR
// Prints "status MICROSECONDS" (CLOCK_MONOTONIC) on standard output at the first `status` call.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

// The stub that the page finds in place of the program's bridge; it is defined before any page
// script runs and answers like a PC with Velmora installed and its desktop stopped.
constexpr char kStubInvoke[] = R"js(
(() => {
  const invoke = (command) => {
    if (command !== 'status') return Promise.reject('unknown command "' + command + '"');
    window.webkit.messageHandlers.bench.postMessage('status');
    return Promise.resolve({installed: true, running: false});
  };
  window.velmoraShell = {core: {invoke}};
})();
)js";

struct GFreeDeleter {
  void operator()(gchar* p) const { g_free(p); }
};

void on_status(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  bool& reported = *static_cast<bool*>(data);
  if (reported) return;
  reported = true;
  std::printf("status %lld\n", static_cast<long long>(g_get_monotonic_time()));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: baseline-window PAGE_DIR\n");
    return 64;
  }
  gtk_init(&argc, &argv);

  std::unique_ptr<gchar, GFreeDeleter> folder(g_canonicalize_filename(argv[1], nullptr));
  std::unique_ptr<gchar, GFreeDeleter> index(g_build_filename(folder.get(), "index.html", nullptr));
  std::unique_ptr<gchar, GFreeDeleter> uri(g_filename_to_uri(index.get(), nullptr, nullptr));
  if (!uri) {
    std::fprintf(stderr, "baseline-window: unusable page folder %s\n", argv[1]);
    return 64;
  }

  // The view owns the content manager from here on; the window owns the view.
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* stub =
      webkit_user_script_new(kStubInvoke, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, stub);
  webkit_user_script_unref(stub);
  bool reported = false;
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_status), &reported);
  webkit_user_content_manager_register_script_message_handler(content, "bench");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 580, 560);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  g_object_unref(content);
  const GdkRGBA background{11 / 255.0, 15 / 255.0, 20 / 255.0, 1.0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.get());
  gtk_widget_show_all(window);

  gtk_main();
  return 0;
}
