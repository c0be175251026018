/*
 * Turns window requests into text and back. Command-line arguments and handed-over lines both go
 * through request_named, which compares whole names with what request_name writes, so reading and
 * writing share one spelling. Both then go through add_once, which keeps a repeated request at its
 * first place.
 */
#include "shell/window_request.h"

#include <algorithm>
#include <optional>

namespace velmora::shell {
namespace {

// request_named searches this list alone, so an enumerator left out of it could be written but not
// read back.
constexpr WindowRequest kRequests[] = {WindowRequest::open_desktop, WindowRequest::restart};

std::optional<WindowRequest> request_named(std::string_view name) {
  for (const WindowRequest request : kRequests) {
    if (request_name(request) == name) return request;
  }
  return std::nullopt;
}

void add_once(std::vector<WindowRequest>& requests, WindowRequest request) {
  if (std::find(requests.begin(), requests.end(), request) == requests.end()) {
    requests.push_back(request);
  }
}

}  // namespace

std::string_view request_name(WindowRequest request) {
  switch (request) {
    case WindowRequest::open_desktop:
      return "open-desktop";
    case WindowRequest::restart:
      break;
  }
  return "restart";
}

std::vector<WindowRequest> window_requests_from(const std::vector<std::string>& args) {
  std::vector<WindowRequest> requests;
  for (const std::string& arg : args) {
    if (!arg.starts_with("--")) continue;
    if (const std::optional<WindowRequest> request =
            request_named(std::string_view(arg).substr(2))) {
      add_once(requests, *request);
    }
  }
  return requests;
}

std::string encode_window_requests(const std::vector<WindowRequest>& requests) {
  std::string text;
  for (const WindowRequest request : requests) {
    if (!text.empty()) text += '\n';
    text += request_name(request);
  }
  return text;
}

std::vector<WindowRequest> decode_window_requests(std::string_view text) {
  std::vector<WindowRequest> requests;
  while (!text.empty()) {
    // Without a line break find gives npos, which min cuts to the text's size; end + 1 below
    // therefore cannot wrap round to zero.
    const std::size_t end = std::min(text.find('\n'), text.size());
    if (const std::optional<WindowRequest> request = request_named(text.substr(0, end))) {
      add_once(requests, *request);
    }
    // Drops the name and its line break: "restart\nrestart" loses 8 characters, then the 7 that
    // are left.
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return requests;
}

// The name goes into the JavaScript string unescaped, which works because both names hold only
// letters and a hyphen.
std::string request_script(WindowRequest request) {
  return "window.dispatchEvent(new CustomEvent(\"velmora:request\", {detail: \"" +
         std::string(request_name(request)) + "\"}))";
}

}  // namespace velmora::shell
