/*
 * Checks the asset table against the sample folder it was generated from, comparing each
 * decompressed body with the file on disk. Further tests feed the lookup near-miss paths and
 * damaged entries, then check the page responses and content types built on it.
 */
#include "shell/assets.h"
#include "testkit/files.h"

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace velmora::shell {
AssetTable sample_assets();

namespace {

std::string read_sample(const std::string& name) {
  // An unreadable sample becomes empty text, so the comparison fails for a file with content.
  return testkit::read_text(std::string(SAMPLE_ASSETS_DIR) + "/" + name).value_or("");
}

TEST(AssetTable, ServesEveryFileOfTheFolderUnderItsPathDecompressed) {
  struct Case {
    const char* name;
    std::string_view content_type;
  };
  for (const Case& file : {Case{"index.html", "text/html; charset=utf-8"},
                           Case{"style.css", "text/css; charset=utf-8"},
                           Case{"empty.js", "text/javascript; charset=utf-8"},
                           Case{"bytes.bin", "application/octet-stream"},
                           Case{"lang/sample.json", "application/json"}}) {
    const auto found = sample_assets().find(std::string("/") + file.name);
    ASSERT_TRUE(found) << file.name;
    EXPECT_EQ(found->body, read_sample(file.name)) << file.name;
    EXPECT_EQ(found->content_type, file.content_type) << file.name;
  }
  // As many entries as cases above, so a file that slipped into the table, such as a draft, shows
  // up here.
  EXPECT_EQ(sample_assets().entries().size(), 5u);
}

TEST(AssetTable, StoresTheFilesCompressed) {
  for (const Asset& asset : sample_assets().entries()) {
    if (asset.path != "/bytes.bin") continue;
    EXPECT_EQ(asset.size, 1024u);
    // Less than 512 of the 1024 bytes, which a plain copy could not meet.
    EXPECT_LT(asset.compressed.size(), asset.size / 2);
    return;
  }
  // Reached only when the loop ends without finding the entry.
  FAIL() << "no /bytes.bin";
}

TEST(AssetTable, KnowsNoOtherPath) {
  // The lookup compares whole strings: it does not fold case, resolve dots, merge slashes or add a
  // leading one, and a folder is no entry.
  for (const char* path :
       {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "/./index.html", "/../index.html",
        "//index.html", "/index.htm", "/missing.js", "/sample.json", "/lang", "/lang/",
        "lang/sample.json", "/lang//sample.json", "/.drafts/skipped.js", "/skipped.js"}) {
    EXPECT_FALSE(sample_assets().find(path)) << path;
  }
}

TEST(AssetTable, RefusesAnEntryThatDoesNotDecompressToItsSize) {
  const Asset* css = nullptr;
  for (const Asset& asset : sample_assets().entries()) {
    if (asset.path == "/style.css") css = &asset;
  }
  ASSERT_NE(css, nullptr);
  // "/short" leaves the decoder one byte too little room; "/long" decodes but ends one byte under
  // its recorded size; "/cut" lacks the end of its stream; "/garbage" is no stream, though its
  // size is the length of its text.
  const Asset broken[] = {
      {"/short", css->compressed, css->size - 1},
      {"/long", css->compressed, css->size + 1},
      {"/cut", css->compressed.substr(0, css->compressed.size() - 2), css->size},
      {"/garbage", "not brotli at all", 17},
  };
  const AssetTable table(broken);
  for (const Asset& asset : broken) EXPECT_FALSE(table.find(asset.path)) << asset.path;
}

TEST(PageResponse, CarriesThePolicyWithEveryAnswer) {
  // Written out instead of taken from the configuration, so that a change to the policy there has
  // to be made here too.
  constexpr std::string_view kPolicy =
      "default-src 'self' ipc: ipc://localhost; script-src 'self'; style-src 'self' "
      "'unsafe-inline'; img-src 'self' data:; connect-src 'self' ipc: ipc://localhost";

  const PageResponse page = respond_to_page_request(sample_assets(), "/index.html");
  EXPECT_EQ(page.status, 200u);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_EQ(page.body, read_sample("index.html"));
  EXPECT_EQ(page.policy, kPolicy);

  const PageResponse missing = respond_to_page_request(sample_assets(), "/main.js");
  EXPECT_EQ(missing.status, 404u);
  EXPECT_EQ(missing.reason, "Not Found");
  EXPECT_EQ(missing.policy, kPolicy);
}

TEST(ContentType, FollowsTheExtensionOnly) {
  EXPECT_EQ(content_type_for("/main.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/report.json"), "application/json");
  EXPECT_EQ(content_type_for("/main.js.map"), "application/octet-stream");
  // Without the dot, "html" is a name and not an extension.
  EXPECT_EQ(content_type_for("/html"), "application/octet-stream");
}

}  // namespace
}  // namespace velmora::shell
