#include <string>
#include <vector>

#include "shell/gtk/shell_gtk.h"

namespace velmora::shell::gtk {
namespace {

// A stylesheet that reaches WebKit while the parser waits for a script makes it lay out the
// page, fonts matched and all, before the script runs; a script that arrives first runs the
// moment its stylesheet does. So a stylesheet is answered after the request that follows it,
// or after this long if none does.
constexpr guint kStylesheetHoldMs = 15;

struct SoupHeadersUnref {
  void operator()(SoupMessageHeaders* headers) const { soup_message_headers_unref(headers); }
};

void answer(WebKitURISchemeRequest* request, const WindowHost& host) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const PageResponse page = host.respond(uri != nullptr ? uri : "");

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

bool is_stylesheet(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  return path != nullptr && std::string_view(path).ends_with(".css");
}

// Owned by the web context, which drops it with the scheme.
class PageServer {
 public:
  explicit PageServer(const WindowHost& host) : host_(host) {}
  ~PageServer() {
    if (timeout_ != 0) g_source_remove(timeout_);
  }
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  void serve(WebKitURISchemeRequest* request) {
    if (is_stylesheet(request)) {
      held_.push_back(add_reference(request));
      if (timeout_ == 0) timeout_ = g_timeout_add(kStylesheetHoldMs, on_timeout, this);
      return;
    }
    answer(request, host_);
    release_held();
  }

  static void on_request(WebKitURISchemeRequest* request, gpointer self) {
    static_cast<PageServer*>(self)->serve(request);
  }
  static void destroy(gpointer self) { delete static_cast<PageServer*>(self); }

 private:
  void release_held() {
    if (timeout_ != 0) g_source_remove(timeout_);
    timeout_ = 0;
    // Answering may re-enter serve; the list is taken first.
    const std::vector<GObjectPtr<WebKitURISchemeRequest>> held = std::move(held_);
    held_.clear();
    for (const auto& request : held) answer(request.get(), host_);
  }

  static gboolean on_timeout(gpointer self) {
    auto* server = static_cast<PageServer*>(self);
    server->timeout_ = 0;
    server->release_held();
    return G_SOURCE_REMOVE;
  }

  const WindowHost& host_;
  std::vector<GObjectPtr<WebKitURISchemeRequest>> held_;
  guint timeout_ = 0;
};

}  // namespace

void register_page_scheme(WebKitWebContext* context, const WindowHost& host) {
  webkit_web_context_register_uri_scheme(context, kScheme, PageServer::on_request,
                                         new PageServer(host), PageServer::destroy);
  // A secure context, like the https origin of the Windows shell.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), kScheme);
}

}  // namespace velmora::shell::gtk
