/*
 * Checks the command line's texts against the catalogs that the program ships. The first tests
 * cover the keys, a few exact wordings and the filling of places; the next reads the restart
 * question and its list of yes words in each shipped language and holds the two together. The last
 * two turn English failures into German and back into English, and compare the wordings with the
 * page's own JSON catalogs. They share no state: each builds the Texts it needs, so they can run
 * in any order.
 */
#include "cli/texts.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <set>

#include "testkit/files.h"

namespace velmora::cli {
namespace {

// Splits the list at its commas without trimming. For "y,yes" the words start at 0 and 2, and the
// next start, 6, is past the size of 5 and ends the loop.
std::set<std::string> yes_words(const Texts& texts) {
  std::set<std::string> words;
  const std::string list = texts.get(Text::restart_yes);
  // The bound includes the size itself, so that an empty list or a trailing comma yields an empty
  // word, which the test of the hints then refuses, instead of hiding it.
  for (std::size_t start = 0; start <= list.size();) {
    // After the last comma find gives npos, which min turns into the end of the list; without it,
    // adding one to npos would wrap start to 0 and the loop would not end.
    const std::size_t end = std::min(list.find(',', start), list.size());
    words.insert(list.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

TEST(Texts, EveryTextHasAKeyOfItsOwn) {
  std::set<std::string_view> keys;
  for (const TextEntry& entry : text_table()) {
    EXPECT_TRUE(entry.key.starts_with("cli.")) << entry.key;
    // insert reports false for a key already in the set, which is how two texts that share a key
    // are found.
    EXPECT_TRUE(keys.insert(entry.key).second) << "twice: " << entry.key;
    // Where the English text is missing, the key itself would show.
    EXPECT_NE(catalog_text(kSourceLanguage, entry.key), entry.key);
  }
  // The static_assert in the table's file compares ids only; this count, with the uniqueness
  // above, shows that the keys are distinct too.
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(Text::count_));
}

TEST(Texts, TheFixedWordingsStandAsTheyMust) {
  const Texts texts;
  EXPECT_EQ(texts.get(Text::status_open), "Velmora is set up; its desktop is open.");
  // Only the beginning is fixed here, since the text goes on after the bracket with a space, as
  // the hint test requires.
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
  const Texts german("de");
  EXPECT_EQ(german.get(Text::unknown_option, {{"option", "--x"}, {"command", "status"}}),
            "\u201e--x\u201c ist keine Option von \u201estatus\u201c");
  // A language the program does not have speaks English.
  EXPECT_EQ(Texts("xx").get(Text::status_open), "Velmora is set up; its desktop is open.");
}

// The question's hint names a yes that the answer takes, and the English y and yes are taken
// in every language, so that a habit or a script's answer works whatever the language.
TEST(Texts, EachLanguageAsksWithAHintItTakesForYes) {
  for (const std::string_view language : kShippedLanguages) {
    const Texts texts(language);
    const std::string question = texts.get(Text::restart_question);
    const std::string_view end = "/N] ";
    // These assertions stop the test before the arithmetic below could wrap: the ending must be
    // there, and the bracket, which the ending does not contain, must come before it.
    ASSERT_TRUE(question.ends_with(end)) << language << ": " << question;
    const std::size_t open = question.rfind('[');
    ASSERT_NE(open, std::string::npos) << language;
    // Takes what stands between the bracket and the ending. For "[y/N] " alone that is 6 - 4 - 0 -
    // 1 = 1 character from position 1, "y".
    const std::string hint = question.substr(open + 1, question.size() - end.size() - open - 1);
    const std::set<std::string> words = yes_words(texts);
    EXPECT_TRUE(words.contains(hint)) << language << ": " << hint;
    EXPECT_TRUE(words.contains("y") && words.contains("yes")) << language;
    EXPECT_FALSE(words.contains("n") || words.contains("")) << language;
    // As the split does not trim, a list written "y, yes" would hold " yes" with its space, and
    // that is caught here.
    for (const std::string& word : words) {
      EXPECT_EQ(word.find_first_of(" \t"), std::string::npos) << language << ": " << word;
    }
  }
}

// An answer in English and the German expected for it. The empty mark works for the empty answer
// as well, since that also comes back as it came.
struct FailureCase {
  std::string english;
  std::string german;  // "" for the English as it came
};

TEST(Texts, AKnownFailureReadsInTheLanguageWithWhatItHoldsAsItCame) {
  // Beside the plain wordings, the cases cover the edges of the match: digits with a letter among
  // them, no digits, two minus signs, and words or a space outside a known text. Each of those
  // must come back untouched, not half translated.
  const FailureCase cases[] = {
      {"Velmora is not set up on this PC yet.",
       "Velmora ist auf diesem PC noch nicht eingerichtet."},
      // A reason that is a failure of the program's own reads in the language too.
      {"Could not check the Velmora desktop: program not found",
       "Der Velmora-Desktop konnte nicht gepr\u00fcft werden: Programm nicht gefunden"},
      {"Could not start the Velmora desktop: Access is denied. (os error 5)",
       "Der Velmora-Desktop konnte nicht gestartet werden: Access is denied. (os error 5)"},
      {"LOCALAPPDATA is not set.", "LOCALAPPDATA ist nicht festgelegt."},
      {"The folder \"C:\\Users\\ada\\AppData\\Local\\Velmora Switch\" is a link to another "
       "place, so the boot switcher was not written there.",
       "Der Ordner \u201eC:\\Users\\ada\\AppData\\Local\\Velmora Switch\u201c ist ein Link zu "
       "einem anderen Ort, daher wurde der Startumschalter dort nicht gespeichert."},
      {"The folder \"C:\\x\" can be changed by other users, so the boot switcher was not "
       "written there.",
       ""},
      {"Windows did not restart: another user is signed in to this PC. Nothing was changed.",
       "Windows wurde nicht neu gestartet: Ein anderer Benutzer ist an diesem PC angemeldet. Es "
       "wurde nichts ge\u00e4ndert."},
      {"Windows did not restart (error 1234). Nothing was changed.",
       "Windows wurde nicht neu gestartet (Fehler 1234). Es wurde nichts ge\u00e4ndert."},
      {"Windows did not restart (error 12a). Nothing was changed.", ""},
      {"Windows did not restart (error ). Nothing was changed.", ""},
      {"The restart was cancelled at the administrator prompt. Nothing was changed.",
       "Der Neustart wurde in der Benutzerkontensteuerung abgebrochen. Es wurde nichts "
       "ge\u00e4ndert."},
      {"The boot switcher could not run (exit -1).",
       "Der Startumschalter konnte nicht ausgef\u00fchrt werden (Exitcode -1)."},
      {"The boot switcher could not run (exit --1).", ""},
      // The reason as the script logged it.
      {"The boot switcher could not run: bcdedit failed: The parameter is incorrect.",
       "Der Startumschalter konnte nicht ausgef\u00fchrt werden: bcdedit failed: The parameter "
       "is incorrect."},
      {"Another velmora is restarting into Velmora or changing the boot choice; try again once "
       "it has finished.",
       "Ein anderer velmora-Aufruf startet gerade in Velmora neu oder \u00e4ndert die "
       "Startauswahl; versuchen Sie es erneut, sobald er abgeschlossen ist."},
      {"\u201cvelmora keep-windows\u201d is not available in this version.",
       "\u201evelmora keep-windows\u201c ist in dieser Version nicht verf\u00fcgbar."},
      // Only the whole text is known.
      {"Velmora is not set up on this PC yet. ", ""},
      {"Error: Velmora is not set up on this PC yet.", ""},
      {"Permission denied (os error 13)", ""},
      {"", ""},
  };
  const Texts english;
  const Texts german("de");
  for (const FailureCase& c : cases) {
    EXPECT_EQ(german.failure(c.english), c.german.empty() ? c.english : c.german) << c.english;
    // In English a matched text is taken apart and filled again, so this shows that the round trip
    // loses nothing of the held value.
    EXPECT_EQ(english.failure(c.english), c.english);
  }
}

// The page shows the same failures: a person reads the same words in the window and at the
// terminal.
TEST(Texts, TheFailuresSayWhatThePageSays) {
  // Turns a key into the page's name for the same text: the prefix is dropped, and each underscore
  // goes while the letter after it becomes a capital, so "cli.failure.no_boot_entry" becomes
  // "failNoBootEntry". The key without that prefix is answered first, because the substr below
  // counts on it.
  const auto page_key = [](std::string_view key) {
    if (key == "cli.no_wsl") return std::string("detailNoWsl");
    std::string name = "fail";
    bool upper = true;
    for (const char c : key.substr(std::string_view("cli.failure.").size())) {
      if (c == '_') {
        upper = true;
        continue;
      }
      // The cast to unsigned char is needed because toupper is undefined for a negative char.
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    }
    return name;
  };
  std::vector<std::string_view> languages(kShippedLanguages.begin(), kShippedLanguages.end());
  // The pseudo language is not taken for granted in the shipped list, so it is added to have its
  // catalog compared too.
  languages.push_back(kPseudoLanguage);
  for (const std::string_view language : languages) {
    const auto file =
        testkit::read_text(std::string(PAGE_CATALOG_DIR "/") + std::string(language) + ".json");
    ASSERT_TRUE(file) << language;
    const nlohmann::json page = nlohmann::json::parse(*file);
    std::size_t compared = 0;
    for (const TextEntry& entry : text_table()) {
      if (entry.key != "cli.no_wsl" && !entry.key.starts_with("cli.failure.")) continue;
      const std::string name = page_key(entry.key);
      // Must stop the test here: reading a missing name from a const JSON object is not allowed.
      ASSERT_TRUE(page.contains(name)) << language << ": " << name;
      // Compares the raw texts with their places unfilled, so the names in braces must agree as
      // well as the words.
      EXPECT_EQ(catalog_text(language, entry.key), page[name].get<std::string>())
          << language << ": " << entry.key;
      ++compared;
    }
    // Fails if the filter above lets nothing through, as after a change of the key prefix, when
    // the loop would otherwise pass without comparing anything.
    EXPECT_GT(compared, 0u);
  }
}

}  // namespace
}  // namespace velmora::cli
