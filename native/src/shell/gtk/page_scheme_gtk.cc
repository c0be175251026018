#include <string>

#include "shell/gtk/gtk_shell.h"

namespace velmora::shell::gtk {
namespace {

struct SoupHeadersUnref {
  void operator()(SoupMessageHeaders* headers) const { soup_message_headers_unref(headers); }
};

std::string path_of(WebKitURISchemeRequest* request) {
  // Another host under the scheme is not this application's origin.
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  const std::string origin = std::string(kOrigin) + "/";
  if (!uri.starts_with(origin)) return {};
  const char* path = webkit_uri_scheme_request_get_path(request);
  return path != nullptr ? path : "";
}

void serve(WebKitURISchemeRequest* request, gpointer assets) {
  vt_mark(webkit_uri_scheme_request_get_path(request));
  const PageResponse page =
      respond_to_page_request(*static_cast<const AssetTable*>(assets), path_of(request));

  const GBytesPtr body(g_bytes_new(page.body.data(), page.body.size()));
  const GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body.get()));
  const GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(page.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), page.status,
                                        std::string(page.reason).c_str());
  webkit_uri_scheme_response_set_content_type(response.get(),
                                              std::string(page.content_type).c_str());

  std::unique_ptr<SoupMessageHeaders, SoupHeadersUnref> headers(
      soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  soup_message_headers_append(headers.get(), std::string(kPolicyHeader).c_str(),
                              std::string(page.policy).c_str());
  soup_message_headers_append(headers.get(), "Content-Type",
                              std::string(page.content_type).c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());

  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, const AssetTable& assets) {
  webkit_web_context_register_uri_scheme(context, kScheme, serve, const_cast<AssetTable*>(&assets),
                                         nullptr);
  // A secure context, like the https origin of the Windows shell.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), kScheme);
}

}  // namespace velmora::shell::gtk
