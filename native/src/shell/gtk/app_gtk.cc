/*
 * Sets up the GTK shell and runs it until its window closes: GTK itself, the bridge and its key,
 * the web context and script transport, the window, the start-up hook, then the main loop. A step
 * that fails returns its failure before the loop is entered. The objects are locals of
 * run_application, so they last as long as the loop and go in reverse order, the window before the
 * context and content manager it was given.
 */
#include <memory>
#include <optional>
#include <string>

#include "app_config.h"
#include "shell/gtk/shell_gtk.h"

namespace velmora::shell {
namespace gtk {
namespace {

// Idle sources of the default main context run on the thread that runs gtk_main.
class GlibUiThread final : public UiThread {
 public:
  void post(std::function<void()> task) const override {
    // The task moves to the heap because it runs after this call has returned. GLib calls
    // delete_task when the source goes, whether or not the task has run.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)),
                    delete_task);
  }

 private:
  static gboolean run_task(gpointer task) {
    (*static_cast<std::function<void()>*>(task))();
    // Takes the source out after one run; otherwise the task would be repeated on each idle turn.
    return G_SOURCE_REMOVE;
  }
  static void delete_task(gpointer task) { delete static_cast<std::function<void()>*>(task); }
};

Outcome initialise_gtk() {
  GError* raw_error = nullptr;
  if (gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &raw_error)) return Done{};
  const GErrorPtr error(raw_error);
  // GTK names no display when none was given on its command line: "Cannot open display: ".
  std::string reason = error ? error->message : "GTK could not be initialised";
  while (!reason.empty() && (reason.back() == ' ' || reason.back() == ':')) reason.pop_back();
  return Failure{reason};
}

}  // namespace
}  // namespace gtk

Outcome run_application(const AppDefinition& definition) {
  using namespace gtk;
  if (const Outcome initialised = initialise_gtk(); !initialised) return initialised;
  Expected<std::string> key = draw_bridge_key();
  if (!key) return Failure{key.error()};
  const Bridge bridge(std::move(key).value(), definition.route);

  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);

  const GObjectPtr<WebKitWebContext> context(webkit_web_context_new());
  register_page_scheme(context.get(), definition.assets);
  const GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const BridgeTransport transport(content.get(), bridge);

  const auto windows = std::make_shared<LabelledWindows>();
  const std::string label(app_config::kWindowLabel);
  // The label goes before the loop is told to end, so a script task that still runs finds no
  // window under it.
  MainWindow main_window(context.get(), content.get(), [&windows, &label] {
    windows->remove(label);
    gtk_main_quit();
  });
  windows->add(label, main_window);

  // The hook runs before the loop, so what it posts waits for gtk_main. The handle gets the window
  // set as a weak pointer: a copy kept by a thread does not keep the set alive after this function
  // returns.
  if (const Outcome started = definition.on_startup(
          AppHandle(std::make_shared<GlibUiThread>(), std::weak_ptr<WindowSet>(windows)));
      !started) {
    return started;
  }
  gtk_main();
  return Done{};
}

}  // namespace velmora::shell
