/*
 * Answers the page's requests under its origin from the host. serve_page sets the filter and adds
 * the handler; each request then goes through respond to page_response, which asks the host by
 * address, and web_response turns the host's answer into a WebView2 response. A null response
 * stands for a failure at any of these steps, and respond puts the error response in its place.
 */
#include <exception>
#include <optional>
#include <string>

#include <windows.h>

#include <shlwapi.h>

#include "shell/webview2/backend_webview2.h"
#include "shell/webview2/messages_webview2.h"
#include "shell/webview2/text_webview2.h"

namespace velmora::shell::webview2 {

// Only the page's own documents ask; workers of other web views in the environment do not
// come here. A runtime without source kinds has only the older call.
HRESULT WebView2Backend::filter_page_requests() {
  if (const auto kinds = web_view_.query<ICoreWebView2_22>(IID_ICoreWebView2_22)) {
    return kinds->AddWebResourceRequestedFilterWithRequestSourceKinds(
        kOriginFilter, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
        COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT);
  }
  return web_view_->AddWebResourceRequestedFilter(kOriginFilter,
                                                  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
}

std::optional<std::string> WebView2Backend::serve_page() {
  // This result is held until the handler has been added too, so a failed filter does not stop the
  // second call.
  const HRESULT filtered = filter_page_requests();
  EventRegistrationToken token{};
  const HRESULT added = web_view_->add_WebResourceRequested(
      callback<ICoreWebView2WebResourceRequestedEventHandler,
               IID_ICoreWebView2WebResourceRequestedEventHandler>(
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            respond(args);
            return S_OK;
          })
          .get(),
      &token);
  return first_failure(
      {{filtered, "AddWebResourceRequestedFilter"}, {added, "add_WebResourceRequested"}});
}

// Every request under the origin is answered here, the page's own or a server error.
void WebView2Backend::respond(ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceResponse> response = page_response(args);
  // The error response is built by the same web_response, so it can be null as well; nothing is
  // put then.
  if (!response) response = web_response(unbuildable_response());
  if (response) args->put_Response(response.get());
}

ComPtr<ICoreWebView2WebResourceResponse> WebView2Backend::page_response(
    ICoreWebView2WebResourceRequestedEventArgs* args) const {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return nullptr;
  wchar_t* raw_uri = nullptr;
  const HRESULT got = request->get_Uri(&raw_uri);
  const TaskString uri(raw_uri);
  if (FAILED(got) || !uri) return nullptr;
  // No exception may pass through the COM callback that led here, so it becomes a null response.
  try {
    return web_response(host_->respond(narrow(uri.get())));
  } catch (const std::exception&) {
    return nullptr;  // out of memory for the page file
  }
}

ComPtr<ICoreWebView2WebResourceResponse> WebView2Backend::web_response(
    const PageResponse& page) const {
  if (!environment_) return nullptr;
  // SHCreateMemStream copies the bytes, so the stream does not depend on `page` afterwards. It
  // comes with one reference, which adopt takes over.
  const ComPtr<IStream> body = ComPtr<IStream>::adopt(SHCreateMemStream(
      reinterpret_cast<const BYTE*>(page.body.data()), static_cast<UINT>(page.body.size())));
  ComPtr<ICoreWebView2WebResourceResponse> response;
  if (!body || FAILED(environment_->CreateWebResourceResponse(
                   body.get(), static_cast<int>(page.status), widen(page.reason).c_str(),
                   widen(response_headers(page)).c_str(), response.put()))) {
    return nullptr;
  }
  return response;
}

}  // namespace velmora::shell::webview2
