// The page-file lookup answers whatever path the web view asks for under the program's origin.
// The first byte picks the table: the page that the program embeds, or a table whose one entry
// holds the remaining bytes as its compressed body, as a damaged build would.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "app_config.h"
#include "check.h"
#include "shell/assets.h"

namespace {

using velmora::shell::Asset;
using velmora::shell::AssetTable;

// The page files as they lie on disk, keyed like the table.
const std::map<std::string, std::string>& files_on_disk() {
  static const std::map<std::string, std::string> files = [] {
    std::map<std::string, std::string> read;
    for (const Asset& asset : velmora::shell::page_assets().entries()) {
      std::ifstream in(std::string(PAGE_DIR) + std::string(asset.path), std::ios::binary);
      FUZZ_CHECK(in.good());
      read.emplace(asset.path, std::string(std::istreambuf_iterator<char>(in), {}));
    }
    return read;
  }();
  return files;
}

void check_response(const velmora::shell::PageResponse& response, const std::string* expected) {
  FUZZ_CHECK(response.policy == velmora::app_config::kContentSecurityPolicy);
  FUZZ_CHECK(!response.content_type.empty());
  if (expected == nullptr) {
    FUZZ_CHECK(response.status == 404 && response.body == "not found");
  } else {
    FUZZ_CHECK(response.status == 200 && response.body == *expected);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);

  if (data[0] % 2 == 0) {
    // Only a path that names a file exactly finds it, with the bytes of that file.
    const auto& files = files_on_disk();
    const auto known = files.find(std::string(rest));
    check_response(velmora::shell::respond_to_page_request(velmora::shell::page_assets(), rest),
                   known == files.end() ? nullptr : &known->second);
    return 0;
  }

  // A damaged entry: the decoder must stay inside the stored bytes and the recorded size, and
  // anything but a whole file is not found.
  const std::size_t recorded = data[0] >> 1;
  const Asset damaged[] = {{"/main.js", rest, recorded}};
  const AssetTable table(damaged);
  const auto file = table.find("/main.js");
  if (file) FUZZ_CHECK(file->body.size() == recorded);
  FUZZ_CHECK(!table.find("/main.j").has_value() && !table.find("/main.js/").has_value());
  return 0;
}
