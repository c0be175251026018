#include <memory>

#include "shell/gtk/shell_gtk.h"

namespace velmora::shell::gtk {
namespace {

constexpr const char* kHandlerName = "velmora";

GObjectPtr<WebKitUserContentManager> added_bridge(WebKitUserContentManager* manager,
                                                  const WindowHost& host) {
  WebKitUserScript* script =
      webkit_user_script_new(host.bridge_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                         nullptr);
  return add_reference(manager);
}

}  // namespace

BridgeTransport::BridgeTransport(WebKitUserContentManager* manager, WindowHost& host)
    : host_(host),
      manager_(added_bridge(manager, host)),
      messages_(manager,
                (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                G_CALLBACK(on_message), this) {}

namespace {

// A message's reply and the script context its value is made in, until the answer comes.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(add_reference(context)) {}
  ~PendingReply() { webkit_script_message_reply_unref(reply_); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void send(const Answer& answer) const {
    JSCContext* context = context_.get();
    const GObjectPtr<JSCValue> value(jsc_value_new_object(context, nullptr, nullptr));
    const GObjectPtr<JSCValue> success(jsc_value_new_boolean(context, answer.success));
    const GObjectPtr<JSCValue> json(jsc_value_new_string(context, answer.json.c_str()));
    jsc_value_object_set_property(value.get(), "success", success.get());
    jsc_value_object_set_property(value.get(), "json", json.get());
    webkit_script_message_reply_return_value(reply_, value.get());
  }

 private:
  WebKitScriptMessageReply* reply_;
  GObjectPtr<JSCContext> context_;
};

}  // namespace

// Answered later, from the UI thread's queue: the command runs on the shell's command thread
// meanwhile, and the window goes on painting.
gboolean BridgeTransport::on_message(WebKitUserContentManager*, JSCValue* message,
                                     WebKitScriptMessageReply* reply, gpointer self) {
  auto* transport = static_cast<BridgeTransport*>(self);
  const auto pending = std::make_shared<const PendingReply>(reply, jsc_value_get_context(message));
  const char* source =
      transport->view_ != nullptr ? webkit_web_view_get_uri(transport->view_) : nullptr;
  if (!jsc_value_is_string(message) || source == nullptr) {
    pending->send(failure_answer(kCallRefused));
    return TRUE;
  }
  const GCharPtr text(jsc_value_to_string(message));
  transport->host_.receive(source, text.get(), [pending](Answer answer) { pending->send(answer); });
  return TRUE;
}

}  // namespace velmora::shell::gtk
