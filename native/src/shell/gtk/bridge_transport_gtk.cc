#include <algorithm>
#include <memory>
#include <optional>
#include <string>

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

// A message as WebKit hands it over: a string value in a script context of the UI process.
class ScriptMessage final : public PageMessage {
 public:
  explicit ScriptMessage(JSCValue* value) : value_(value) {}

  // A slice made in the message's own context: what lies past it is never copied out.
  std::optional<std::string> start(std::size_t count) const override {
    if (!jsc_value_is_string(value_)) return std::nullopt;
    // Each UTF-16 unit is at least one byte of UTF-8.
    const gint units = static_cast<gint>(std::min<std::size_t>(count, G_MAXINT));
    const GObjectPtr<JSCValue> slice(jsc_value_object_invoke_method(
        value_, "slice", G_TYPE_INT, 0, G_TYPE_INT, units, G_TYPE_NONE));
    return text_of(slice.get());
  }
  std::optional<std::string> text() const override { return text_of(value_); }

 private:
  static std::optional<std::string> text_of(JSCValue* value) {
    if (value == nullptr || !jsc_value_is_string(value)) return std::nullopt;
    const GCharPtr text(jsc_value_to_string(value));
    if (!text) return std::nullopt;
    return std::string(text.get());
  }

  JSCValue* value_;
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
  // Without an address the source is no origin's, and the call is refused.
  transport->host_.receive(source != nullptr ? source : "", ScriptMessage(message),
                           [pending](Answer answer) { pending->send(answer); });
  return TRUE;
}

}  // namespace velmora::shell::gtk
