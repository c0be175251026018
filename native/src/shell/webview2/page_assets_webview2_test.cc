#include <filesystem>
#include <string>

#include <brotli/decode.h>
#include <gtest/gtest.h>

#include "shell/assets.h"
#include "testkit/files.h"

namespace velmora::shell {
namespace {

std::string read_source(std::string_view name) {
  return testkit::read_text(std::string(PAGE_SOURCE_DIR "/") + std::string(name)).value_or("");
}

// The page's files, those in its folders included; hidden ones are not part of it.
std::size_t page_file_count() {
  std::size_t count = 0;
  namespace fs = std::filesystem;
  for (auto it = fs::recursive_directory_iterator(PAGE_SOURCE_DIR); it != fs::end(it); ++it) {
    if (it->path().filename().string().starts_with(".")) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) ++count;
  }
  return count;
}

// The streams were compressed on the build machine; this decoder is the Windows build's own.
TEST(PageAssets, EveryPageFileDecompressesToItsSource) {
  const AssetTable assets = page_assets();
  ASSERT_EQ(assets.entries().size(), page_file_count());
  ASSERT_TRUE(assets.find("/lang/en.json"));
  for (const Asset& asset : assets.entries()) {
    const auto file = assets.find(asset.path);
    ASSERT_TRUE(file) << asset.path;
    const std::string source = read_source(asset.path.substr(1));
    ASSERT_FALSE(source.empty()) << asset.path;
    EXPECT_EQ(file->body, source) << asset.path;
    EXPECT_LT(asset.compressed.size(), source.size()) << asset.path;
  }
}

// Debian's security fix for invalid streams (in its source package, not in the upstream
// tarball) makes the decoder report a bad block switch with an error code of its own, -17,
// which the upstream decoder does not know ("INVALID").
TEST(PageAssets, TheDecoderIsDebiansPatchedOne) {
  EXPECT_STREQ(BrotliDecoderErrorString(static_cast<BrotliDecoderErrorCode>(-17)), "BLOCK_SWITCH");
}

}  // namespace
}  // namespace velmora::shell
