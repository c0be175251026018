/*
 * Checks the compiled entries against the JSON files in LANGUAGE_CATALOG_DIR, which are read while
 * the tests run, so a build that is out of step with them fails. Further tests look for gaps in
 * the shipped languages, follow the fallback from language to English to key, and run fill_in over
 * well-formed and broken braces.
 */
#include "base/catalog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

#include "base/language.h"
#include "testkit/files.h"

namespace velmora {
namespace {

using nlohmann::json;

// native/lang/<tag>.json, by tag, as the files say.
std::map<std::string, json> catalog_files() {
  std::map<std::string, json> files;
  for (const std::string& name : testkit::names_in(LANGUAGE_CATALOG_DIR)) {
    if (!name.ends_with(".json")) continue;
    const std::optional<std::string> text =
        testkit::read_text(std::string(LANGUAGE_CATALOG_DIR "/") + name);
    // Exceptions are off in this parse: an unreadable or malformed file becomes a discarded value,
    // which the is_object check in the test below reports under its language. The 5 is the length
    // of ".json".
    files[name.substr(0, name.size() - 5)] = json::parse(text.value_or(""), nullptr, false);
  }
  return files;
}

TEST(Catalog, HoldsEveryTextOfTheFilesAsTheyAre) {
  const std::map<std::string, json> files = catalog_files();
  ASSERT_TRUE(files.contains("en"));
  std::map<std::string, std::size_t> compiled;
  for (const CatalogEntry& entry : catalog_entries()) ++compiled[std::string(entry.language)];
  for (const auto& [language, texts] : files) {
    ASSERT_TRUE(texts.is_object()) << language;
    // The count catches what comparing texts can't: a compiled entry that the file lacks, or a
    // missing key whose fallback happens to read the same as the file's text.
    EXPECT_EQ(compiled[language], texts.size()) << language;
    for (const auto& [key, text] : texts.items()) {
      EXPECT_EQ(catalog_text(language, key), text.get<std::string>()) << language << " " << key;
    }
  }
  for (const auto& [language, count] : compiled) EXPECT_TRUE(files.contains(language)) << language;
}

// Falling back would show English in a language the program says it speaks.
TEST(Catalog, EveryShippedLanguageHasEachEnglishTextOfItsOwn) {
  // Gathered from the entries themselves, since catalog_text would hide a gap behind the English
  // text.
  std::map<std::string, std::map<std::string, std::string_view>> texts;
  for (const CatalogEntry& entry : catalog_entries()) {
    texts[std::string(entry.language)][std::string(entry.key)] = entry.text;
  }
  ASSERT_FALSE(texts["en"].empty());
  for (const std::string_view language : kShippedLanguages) {
    for (const auto& [key, unused] : texts["en"]) {
      // A language without entries gets an empty map here, so its first key fails below. Inserting
      // during the walk over the English texts is sound because std::map keeps references to its
      // elements valid.
      const auto& own = texts[std::string(language)];
      const auto found = own.find(key);
      ASSERT_NE(found, own.end()) << language << " has no " << key;
      EXPECT_FALSE(found->second.empty()) << language << " " << key;
    }
  }
}

TEST(Catalog, FallsBackToEnglishAndShowsAMissingKey) {
  const std::string_view english = catalog_text("en", "box.failure");
  // Were the key missing, each lookup below would return the key too, and the comparisons would
  // pass without testing the fallback.
  ASSERT_NE(english, "box.failure");
  EXPECT_EQ(catalog_text("xx", "box.failure"), english);
  EXPECT_EQ(catalog_text("", "box.failure"), english);
  // Tags are the catalog's own: a case the choice never gives finds nothing.
  EXPECT_EQ(catalog_text("DE", "box.failure"), english);
  EXPECT_EQ(catalog_text("de", "no.such.key"), "no.such.key");
  EXPECT_EQ(catalog_text("en", ""), "");
}

TEST(FillIn, ReplacesTheNamedPlaceholdersOnly) {
  const struct {
    const char* what;
    std::string_view text;
    std::string expected;
  } cases[] = {
      {"one", "Get it from {url}.", "Get it from https://x/."},
      {"two and again", "{name} at {url}, {name}", "Velmora at https://x/, Velmora"},
      {"at both ends", "{url}{name}", "https://x/Velmora"},
      {"an unknown name stays", "{url} {other}", "https://x/ {other}"},
      {"an empty name stays", "a {} b", "a {} b"},
      {"an open brace alone", "a { b {url", "a { b {url"},
      {"a brace inside", "{{url}}", "{https://x/}"},
      {"a close brace alone", "} {url} }", "} https://x/ }"},
      {"nothing to fill", "plain", "plain"},
      {"empty", "", ""},
      {"other letters around", "「{name}」を起動", "「Velmora」を起動"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fill_in(c.text, {{"url", "https://x/"}, {"name", "Velmora"}}), c.expected) << c.what;
  }
  // A value is put in as it stands, even one that looks like a placeholder.
  EXPECT_EQ(fill_in("{a} {b}", {{"a", "{b}"}, {"b", "B"}}), "{b} B");
  // An empty value still counts as a match, so the placeholder disappears.
  EXPECT_EQ(fill_in("[{a}]", {{"a", ""}}), "[]");
}

}  // namespace
}  // namespace velmora
