#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app_config.h"

namespace velmora::shell {

// One page file as the build stored it: Brotli-compressed, under its path key.
struct Asset {
  std::string_view path;
  std::string_view compressed;
  std::size_t size;
};

struct PageFile {
  std::string_view content_type;
  std::string body;
};

class AssetTable {
 public:
  constexpr explicit AssetTable(std::span<const Asset> assets) : assets_(assets) {}

  // The decompressed file under `path` ("/index.html"); nothing for an unknown path or for an
  // entry that does not decompress to its recorded size.
  std::optional<PageFile> find(std::string_view path) const;

  std::span<const Asset> entries() const { return assets_; }

 private:
  std::span<const Asset> assets_;
};

// Chosen by the file name's extension; unknown extensions are served as bytes.
std::string_view content_type_for(std::string_view path);

inline constexpr std::string_view kPolicyHeader = "Content-Security-Policy";

// What the shell sends for one request of the page; every response carries the policy header.
struct PageResponse {
  unsigned status;
  std::string_view reason;
  std::string_view content_type;
  std::string body;
  std::string_view policy = app_config::kContentSecurityPolicy;
};

PageResponse respond_to_page_request(const AssetTable& assets, std::string_view path);

// The page compiled into this executable; defined by the generated asset table.
AssetTable page_assets();

}  // namespace velmora::shell
