#include <memory>
#include <optional>
#include <string>

#include "shell/gtk/shell_gtk.h"

namespace velmora::shell {
namespace gtk {
namespace {

// Idle sources of the default main context run on the thread that runs gtk_main.
class GlibUiThread final : public UiThread {
 public:
  void post(std::function<void()> task) const override {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)),
                    delete_task);
  }

 private:
  static gboolean run_task(gpointer task) {
    (*static_cast<std::function<void()>*>(task))();
    return G_SOURCE_REMOVE;
  }
  static void delete_task(gpointer task) { delete static_cast<std::function<void()>*>(task); }
};

class GtkBackend final : public Backend {
 public:
  std::string_view name() const override { return "GTK shell"; }
  Origin origin() const override { return kOrigin; }
  std::string_view bridge_transport() const override { return kGtkBridgeTransport; }

  Outcome start() override {
    GError* raw_error = nullptr;
    if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &raw_error)) {
      const GErrorPtr error(raw_error);
      // GTK names no display when none was given on its command line: "Cannot open display: ".
      std::string reason = error ? error->message : "GTK could not be initialised";
      while (!reason.empty() && (reason.back() == ' ' || reason.back() == ':')) reason.pop_back();
      return Failure{reason};
    }
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
    context_.reset(webkit_web_context_new());
    content_.reset(webkit_user_content_manager_new());
    return Done{};
  }

  std::shared_ptr<const UiThread> ui_thread() const override { return ui_thread_; }

  void open_window(WindowHost& host) override {
    instance_.emplace(host);
    // The window of this start is the running one: a normal end.
    if (instance_->handed_over()) return host.window_closed();
    register_page_scheme(context_.get(), host);
    transport_.emplace(content_.get(), host);
    window_.emplace(context_.get(), content_.get(), host);
    transport_->set_view(window_->view());
    instance_->set_window(*window_);
    host.page_loading();
  }

  PageWindow& page() override { return *window_; }

  void run_loop() override { gtk_main(); }

  void close_window() override {
    if (window_) window_->close();
  }

 private:
  const std::shared_ptr<const UiThread> ui_thread_ = std::make_shared<GlibUiThread>();
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitUserContentManager> content_;
  std::optional<BridgeTransport> transport_;
  std::optional<MainWindow> window_;
  // Goes before the window it brings forward.
  std::optional<SingleInstance> instance_;
};

}  // namespace
}  // namespace gtk

std::unique_ptr<Backend> make_backend() {
  return std::make_unique<gtk::GtkBackend>();
}

// Started from a desktop, the program's failures land in the session's log; from a terminal,
// on standard error, where the entry has written them already.
void show_failure(std::string_view, std::string_view, std::string_view, bool) {}

}  // namespace velmora::shell
