#include "shell/gtk/shell_gtk.h"

namespace velmora::shell::gtk {
namespace {

constexpr const char* kHandlerName = "velmora";

// Bound now, so that a page script replacing postMessage later never sees a message.
constexpr std::string_view kTransport = R"js(() => {
  const handler = window.webkit.messageHandlers.velmora;
  const post = handler.postMessage.bind(handler);
  return (text) => post(text);
})js";

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer bridge) {
  Answer answer = failure_answer(kCallRefused);
  if (jsc_value_is_string(message)) {
    const GCharPtr text(jsc_value_to_string(message));
    answer = static_cast<const Bridge*>(bridge)->handle(text.get());
  }
  JSCContext* context = jsc_value_get_context(message);
  const GObjectPtr<JSCValue> value(jsc_value_new_object(context, nullptr, nullptr));
  const GObjectPtr<JSCValue> success(jsc_value_new_boolean(context, answer.success));
  const GObjectPtr<JSCValue> json(jsc_value_new_string(context, answer.json.c_str()));
  jsc_value_object_set_property(value.get(), "success", success.get());
  jsc_value_object_set_property(value.get(), "json", json.get());
  webkit_script_message_reply_return_value(reply, value.get());
  return TRUE;
}

GObjectPtr<WebKitUserContentManager> added_bridge(WebKitUserContentManager* manager,
                                                  const Bridge& bridge) {
  const std::string source = bridge.script(kTransport);
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName,
                                                                         nullptr);
  return add_reference(manager);
}

}  // namespace

BridgeTransport::BridgeTransport(WebKitUserContentManager* manager, const Bridge& bridge)
    : manager_(added_bridge(manager, bridge)),
      messages_(manager,
                (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                G_CALLBACK(on_message), const_cast<Bridge*>(&bridge)) {}

}  // namespace velmora::shell::gtk
