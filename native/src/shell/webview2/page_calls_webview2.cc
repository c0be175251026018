#include <optional>
#include <string>
#include <utility>

#include <windows.h>

#include "shell/bridge.h"
#include "shell/webview2/backend_webview2.h"
#include "shell/webview2/messages_webview2.h"
#include "shell/webview2/text_webview2.h"

namespace velmora::shell::webview2 {

// Calls run on the shell's command thread; each answer comes back through the task window,
// also while the window is being moved, and goes only to the document that made the call:
// a new document numbers its calls from 1 again.
std::optional<std::string> WebView2Backend::carry_bridge() {
  EventRegistrationToken token{};
  // Raised for every new document, before its scripts run: the calls of the one before go.
  const HRESULT loading = web_view_->add_ContentLoading(
      callback<ICoreWebView2ContentLoadingEventHandler,
               IID_ICoreWebView2ContentLoadingEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
            host_->new_document();
            return S_OK;
          })
          .get(),
      &token);
  if (FAILED(loading)) return first_failure({{loading, "add_ContentLoading"}});
  const HRESULT received = web_view_->add_WebMessageReceived(
      callback<ICoreWebView2WebMessageReceivedEventHandler,
               IID_ICoreWebView2WebMessageReceivedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            wchar_t* raw_source = nullptr;
            wchar_t* raw_message = nullptr;
            const HRESULT got_source = args->get_Source(&raw_source);
            const TaskString source(raw_source);
            const HRESULT got_message = args->TryGetWebMessageAsString(&raw_message);
            const TaskString message(raw_message);
            if (FAILED(got_source) || FAILED(got_message) || failure_box_) return S_OK;
            // Read in place: a call without the key costs no copy of it.
            const std::optional<WebCall> web_call =
                read_web_call(message ? std::wstring_view(message.get()) : std::wstring_view());
            if (!web_call) return S_OK;
            Reply reply = [this, generation = generation_, id = web_call->id](Answer answer) {
              if (!open_ || !web_view_ || failure_box_ || generation != generation_) return;
              web_view_->PostWebMessageAsJson(widen(web_reply(id, answer)).c_str());
            };
            // Without an address the source is no origin's, and the call is refused.
            host_->receive(source ? narrow(source.get()) : std::string(),
                           EscapedCall(web_call->escaped_call), std::move(reply));
            return S_OK;
          })
          .get(),
      &token);
  if (FAILED(received)) return first_failure({{received, "add_WebMessageReceived"}});
  // The page loads only once the script is in place, so it runs before the page's own.
  const HRESULT added = web_view_->AddScriptToExecuteOnDocumentCreated(
      widen(host_->bridge_script()).c_str(),
      callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
               IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
          [this, generation = generation_](HRESULT result, LPCWSTR) {
            if (generation != generation_) return S_OK;
            if (FAILED(result)) {
              fail_web_view("the bridge could not be added: " + describe_result(result), {});
            } else {
              start_page();
            }
            return S_OK;
          })
          .get());
  if (FAILED(added)) return "the bridge could not be added: " + describe_result(added);
  return std::nullopt;
}

}  // namespace velmora::shell::webview2
