// decode_window_requests reads what any program of the session may send the running window as
// a second start's hand-over.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "shell/window_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<velmora::shell::WindowRequest> requests =
      velmora::shell::decode_window_requests(text);
  // Each request once, and only one whose name stands on a line of its own.
  FUZZ_CHECK(requests.size() <= 2);
  for (const auto request : requests) {
    FUZZ_CHECK(std::count(requests.begin(), requests.end(), request) == 1);
    const std::string_view name = velmora::shell::request_name(request);
    const bool alone = text == name || text.starts_with(std::string(name) + "\n") ||
                       text.ends_with("\n" + std::string(name)) ||
                       text.find("\n" + std::string(name) + "\n") != std::string_view::npos;
    FUZZ_CHECK(alone);
  }
  // What the running window passes on reads back the same.
  FUZZ_CHECK(velmora::shell::decode_window_requests(
                 velmora::shell::encode_window_requests(requests)) == requests);
  return 0;
}
