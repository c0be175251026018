#include <string>

#include "app_config.h"
#include "shell/gtk/shell_gtk.h"
#include "shell/window_request.h"

namespace velmora::shell::gtk {
namespace {

// A session without a bus of its own (a bare X server, a test's) gets none started for it:
// the program runs alone there.
bool session_has_bus() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const GCharPtr socket(g_build_filename(g_get_user_runtime_dir(), "bus", nullptr));
  return g_file_test(socket.get(), G_FILE_TEST_EXISTS) != FALSE;
}

}  // namespace

SingleInstance::SingleInstance(WindowHost& host) : host_(host) {
  if (!session_has_bus()) return;
  application_.reset(
      g_application_new(std::string(app_config::kIdentifier).c_str(), G_APPLICATION_DEFAULT_FLAGS));
  request_.reset(g_simple_action_new("request", G_VARIANT_TYPE_STRING));
  g_action_map_add_action(G_ACTION_MAP(application_.get()), G_ACTION(request_.get()));
  activated_.emplace(application_.get(), "activate", G_CALLBACK(on_activate), this);
  requested_.emplace(request_.get(), "activate", G_CALLBACK(on_request), this);
  GError* raw_error = nullptr;
  // A bus that fails it leaves the program to run alone.
  if (!g_application_register(application_.get(), nullptr, &raw_error)) {
    const GErrorPtr error(raw_error);
    return;
  }
  if (!g_application_get_is_remote(application_.get())) return;
  handed_over_ = true;
  g_application_activate(application_.get());
  if (const std::string text = encode_window_requests(host.requests()); !text.empty()) {
    g_action_group_activate_action(G_ACTION_GROUP(application_.get()), "request",
                                   g_variant_new_string(text.c_str()));
  }
  // Both calls leave before this start ends.
  if (GDBusConnection* bus = g_application_get_dbus_connection(application_.get())) {
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  }
}

void SingleInstance::on_activate(GApplication*, gpointer self) {
  if (MainWindow* window = static_cast<SingleInstance*>(self)->window_) window->present();
}

void SingleInstance::on_request(GSimpleAction*, GVariant* parameter, gpointer self) {
  if (parameter == nullptr) return;
  static_cast<SingleInstance*>(self)->host_.requested(
      decode_window_requests(g_variant_get_string(parameter, nullptr)));
}

}  // namespace velmora::shell::gtk
