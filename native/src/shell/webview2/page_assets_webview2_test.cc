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

// The streams were compressed on the build machine; this decoder is the Windows build's own.
TEST(PageAssets, EveryPageFileDecompressesToItsSource) {
  const AssetTable assets = page_assets();
  ASSERT_EQ(assets.entries().size(), 3u);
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
