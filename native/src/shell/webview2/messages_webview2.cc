#include "shell/webview2/messages_webview2.h"

#include <utility>

#include "shell/bridge.h"
#include "shell/webview2/text_webview2.h"

namespace velmora::shell::webview2 {

std::string response_headers(const PageResponse& response) {
  std::string headers = "Content-Type: ";
  headers += response.content_type;
  headers += "\r\n";
  headers += kPolicyHeader;
  headers += ": ";
  headers += response.policy;
  return headers;
}

PageResponse unbuildable_response() {
  return PageResponse{500, "Internal Server Error", "text/plain; charset=utf-8", ""};
}

namespace {

constexpr std::wstring_view kHead = L"{\"id\":";
constexpr std::wstring_view kCallMember = L",\"call\":";
// A call number in JSON: more digits than any integer JSON reader keeps is no call number.
constexpr std::size_t kLongestNumber = 21;

int hex_digit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// The JSON string whose text begins `escaped` (just past its opening quote), as UTF-16. With
// `whole`, up to its closing quote, which must end the envelope; otherwise only until it has
// `at_least` units, or to where the message ends. Nothing when it is no valid JSON string.
std::optional<std::wstring> unescape(std::wstring_view escaped, std::size_t at_least, bool whole) {
  std::wstring text;
  std::size_t at = 0;
  while (at < escaped.size()) {
    if (!whole && text.size() >= at_least) return text;
    const wchar_t c = escaped[at++];
    if (c == L'"') {
      if (whole && escaped.substr(at) != L"}") return std::nullopt;
      return text;
    }
    if (c < 0x20) return std::nullopt;
    if (c != L'\\') {
      text += c;
      continue;
    }
    if (at >= escaped.size()) break;
    switch (const wchar_t kind = escaped[at++]) {
      case L'"':
      case L'\\':
      case L'/':
        text += kind;
        break;
      case L'b':
        text += L'\b';
        break;
      case L'f':
        text += L'\f';
        break;
      case L'n':
        text += L'\n';
        break;
      case L'r':
        text += L'\r';
        break;
      case L't':
        text += L'\t';
        break;
      case L'u': {
        if (escaped.size() - at < 4) return std::nullopt;
        unsigned unit = 0;
        for (int i = 0; i < 4; ++i) {
          const int digit = hex_digit(escaped[at++]);
          if (digit < 0) return std::nullopt;
          unit = unit * 16 + static_cast<unsigned>(digit);
        }
        text += static_cast<wchar_t>(unit);
        break;
      }
      default:
        return std::nullopt;
    }
  }
  if (whole) return std::nullopt;
  return text;
}

}  // namespace

std::optional<WebCall> read_web_call(std::wstring_view message) {
  using nlohmann::json;
  // Any page may post anything here. A message far larger than any call is not read at all.
  if (message.size() > 2 * kMaxCallBytes + 64 || !message.starts_with(kHead)) return std::nullopt;
  std::size_t at = kHead.size();
  const std::size_t number_start = at;
  if (at < message.size() && message[at] == L'-') ++at;
  while (at < message.size() && message[at] >= L'0' && message[at] <= L'9') ++at;
  const std::size_t number_length = at - number_start;
  if (number_length == 0 || number_length > kLongestNumber ||
      message.substr(at, kCallMember.size()) != kCallMember) {
    return std::nullopt;
  }
  const json id = json::parse(narrow(message.substr(number_start, number_length)), nullptr, false);
  if (!id.is_number_integer()) return std::nullopt;
  const std::wstring_view call = message.substr(at + kCallMember.size());
  if (call.starts_with(L'"')) return WebCall{id, call.substr(1)};
  // Not a string: refused unread, unless it is too deep for a flat envelope.
  if (!nests_within(call, 1)) return std::nullopt;
  return WebCall{id, std::nullopt};
}

std::optional<std::string> EscapedCall::start(std::size_t count) const {
  if (!escaped_) return std::nullopt;
  // Each UTF-16 unit is at least one byte of UTF-8.
  const std::optional<std::wstring> text = unescape(*escaped_, count, false);
  if (!text) return std::nullopt;
  return narrow(*text);
}

std::optional<std::string> EscapedCall::text() const {
  if (!escaped_) return std::nullopt;
  const std::optional<std::wstring> text = unescape(*escaped_, 0, true);
  if (!text) return std::nullopt;
  return narrow(*text);
}

std::string web_reply(const nlohmann::json& id, const Answer& answer) {
  using nlohmann::json;
  const json reply{{"id", id}, {"success", answer.success}, {"json", answer.json}};
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace velmora::shell::webview2
