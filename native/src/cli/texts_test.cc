#include "cli/texts.h"

#include <gtest/gtest.h>

#include <set>

namespace velmora::cli {
namespace {

TEST(Texts, EveryTextHasAKeyOfItsOwn) {
  std::set<std::string_view> keys;
  for (const TextEntry& entry : text_table()) {
    EXPECT_TRUE(entry.key.starts_with("cli.")) << entry.key;
    EXPECT_TRUE(keys.insert(entry.key).second) << "twice: " << entry.key;
    EXPECT_FALSE(entry.english.empty()) << entry.key;
  }
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(Text::count_));
}

TEST(Texts, TheFixedWordingsStandAsTheyMust) {
  const Texts texts;
  EXPECT_EQ(texts.get(Text::status_open), "Velmora is set up; its desktop is open.");
  EXPECT_TRUE(texts.get(Text::restart_question)
                  .starts_with("Restart into Velmora now? Windows apps will close. [y/N]"));
  EXPECT_EQ(texts.get(Text::waiting_for_wsl), "Waiting for WSL\u2026");
  EXPECT_EQ(texts.get(Text::waiting_for_prompt), "Waiting for the administrator prompt\u2026");
}

TEST(Texts, ValuesFillTheirPlacesAndNothingElse) {
  const Texts texts;
  EXPECT_EQ(texts.get(Text::unknown_option, {{"option", "--x"}, {"command", "status"}}),
            "\u201c--x\u201d is not an option of \u201cstatus\u201d");
  // A value that looks like a place is not filled again; a place without a value stays.
  EXPECT_EQ(texts.get(Text::boot_choice_pending, {{"entry", "{entry}"}}),
            "Velmora starts at the next restart (boot entry \u201c{entry}\u201d).");
  EXPECT_EQ(texts.get(Text::boot_choice_pending),
            "Velmora starts at the next restart (boot entry \u201c{entry}\u201d).");
  const Texts german(Texts::Catalog{{"cli.version", "{product}, Version {version}"}});
  EXPECT_EQ(german.get(Text::version, {{"product", "Velmora Switch"}, {"version", "0.1.0"}}),
            "Velmora Switch, Version 0.1.0");
  EXPECT_EQ(german.get(Text::status_open), "Velmora is set up; its desktop is open.");
}

}  // namespace
}  // namespace velmora::cli
