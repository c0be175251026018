/*
 * Finds a page file by its exact path, decompresses it anew for each request and answers 200 with
 * it, or 404 when the lookup yields nothing, whatever the cause.
 */
#include "shell/assets.h"

#include <array>
#include <utility>

#include <brotli/decode.h>

namespace velmora::shell {

std::optional<PageFile> AssetTable::find(std::string_view path) const {
  for (const Asset& asset : assets_) {
    if (asset.path != path) continue;
    std::string body(asset.size, '\0');
    // In: the room in `body`. Out: the bytes written.
    std::size_t decoded_size = body.size();
    const auto result = BrotliDecoderDecompress(
        asset.compressed.size(), reinterpret_cast<const std::uint8_t*>(asset.compressed.data()),
        &decoded_size, reinterpret_cast<std::uint8_t*>(body.data()));
    // A stream longer than `size` fails for want of room; a shorter one decodes, and only the size
    // comparison catches it.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.size) return std::nullopt;
    return PageFile{content_type_for(path), std::move(body)};
  }
  return std::nullopt;
}

PageResponse respond_to_page_request(const AssetTable& assets, std::string_view path) {
  std::optional<PageFile> file = assets.find(path);
  if (!file) return PageResponse{404, "Not Found", "text/plain; charset=utf-8", "not found"};
  // The type may be a view because `content_type_for` returns string literals, which outlive
  // `file`.
  return PageResponse{200, "OK", file->content_type, std::move(file->body)};
}

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
  }};
  for (const auto& [extension, type] : kTypes) {
    // Only the end counts: "/main.js.map" matches no entry.
    if (path.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

}  // namespace velmora::shell
