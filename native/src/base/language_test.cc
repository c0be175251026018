#include "base/language.h"
#include "testkit/case_names.h"

#include <gtest/gtest.h>

#include <map>

namespace velmora {
namespace {

using Tags = std::vector<std::string>;

struct ChoiceCase {
  const char* what;
  std::string requested;  // VELMORA_LANGUAGE, empty when unset
  Tags preferred;
  std::string_view chosen;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
  *os << c.what;
}

class ChooseLanguage : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ChooseLanguage, KeepsToTheRule) {
  EXPECT_EQ(choose_language(GetParam().requested, GetParam().preferred), GetParam().chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ChooseLanguage,
    ::testing::Values(
        ChoiceCase{"nothing asked for", "", {}, "en"},
        ChoiceCase{"the variable before the preferences", "de", {"fr-FR", "ja-JP"}, "de"},
        ChoiceCase{"the variable in any case", "JA", {"de-DE"}, "ja"},
        ChoiceCase{"the variable with an underscore", "pt_br", {"de-DE"}, "pt-BR"},
        ChoiceCase{"the variable names the script", "ZH_hans", {}, "zh-Hans"},
        ChoiceCase{"the variable names the pseudo-language", "qps-ploc", {"de-DE"}, "qps-ploc"},
        ChoiceCase{"the pseudo-language in any case", "QPS_PLOC", {}, "qps-ploc"},
        // Only a shipped tag itself counts; a region or a language of its own is passed over.
        ChoiceCase{"the variable with a region", "de-DE", {"fr-FR"}, "fr"},
        ChoiceCase{"an unknown variable", "klingon", {"ja-JP"}, "ja"},
        ChoiceCase{"the variable with a blank", " de", {}, "en"},
        ChoiceCase{"the variable with an empty subtag", "pt-", {"es-ES"}, "es"},
        ChoiceCase{"the variable with an encoding", "de.UTF-8", {}, "en"},
        ChoiceCase{"the first preference that has one", "", {"sv-SE", "fr-CA", "de-DE"}, "fr"},
        ChoiceCase{"a full tag", "", {"pt-BR"}, "pt-BR"},
        ChoiceCase{"a full tag in any case", "", {"PT-br"}, "pt-BR"},
        ChoiceCase{"a language with a region", "", {"de-AT"}, "de"},
        // Each preference is matched by its tag and then by its language before the next one.
        ChoiceCase{"a language ahead of a later full tag", "", {"de-CH", "en"}, "de"},
        ChoiceCase{"another Portuguese", "", {"pt-PT"}, "pt-BR"},
        ChoiceCase{"Portuguese alone", "", {"pt"}, "pt-BR"},
        ChoiceCase{"Latin American Spanish", "", {"es-419"}, "es"},
        ChoiceCase{"British English", "", {"en-GB", "de-DE"}, "en"},
        ChoiceCase{"Japanese", "", {"ja-JP"}, "ja"},
        ChoiceCase{"Chinese in China", "", {"zh-CN"}, "zh-Hans"},
        ChoiceCase{"Chinese in Singapore", "", {"zh-SG"}, "zh-Hans"},
        ChoiceCase{"Simplified Chinese in Hong Kong", "", {"zh-Hans-HK"}, "zh-Hans"},
        ChoiceCase{"Simplified Chinese by its tag", "", {"zh-hans"}, "zh-Hans"},
        ChoiceCase{"Chinese alone", "", {"zh"}, "zh-Hans"},
        ChoiceCase{"Chinese in Taiwan", "", {"zh-TW"}, "en"},
        ChoiceCase{"Chinese in Hong Kong", "", {"zh-HK", "ja-JP"}, "ja"},
        ChoiceCase{"Traditional Chinese", "", {"zh-Hant"}, "en"},
        ChoiceCase{"Traditional Chinese in China", "", {"zh-Hant-CN", "fr-FR"}, "fr"},
        ChoiceCase{"the pseudo-language among the preferences", "", {"qps-ploc", "de-DE"}, "de"},
        ChoiceCase{"the pseudo-language alone", "", {"qps-ploc"}, "en"},
        ChoiceCase{"an extension", "", {"de-DE-u-co-phonebk"}, "de"},
        ChoiceCase{"an underscore", "", {"fr_BE"}, "fr"},
        ChoiceCase{"languages not shipped", "", {"sv-SE", "nl-NL", "sr-Latn-RS"}, "en"},
        ChoiceCase{"malformed preferences",
                   "",
                   {"", "de_DE.UTF-8", "-de", "d", "deutsch", "de--DE", "fr-abcdefghi", "ja-JP"},
                   "ja"}),
    testkit::NamedByWhat());

struct LocaleCase {
  const char* what;
  std::map<std::string, std::string, std::less<>> variables;
  Tags preferred;
};

void PrintTo(const LocaleCase& c, std::ostream* os) {
  *os << c.what;
}

class PosixPreferredLanguages : public ::testing::TestWithParam<LocaleCase> {
 protected:
  static Tags preferred_of(const LocaleCase& c) {
    return posix_preferred_languages([&c](std::string_view name) -> std::optional<std::string> {
      const auto found = c.variables.find(name);
      if (found == c.variables.end()) return std::nullopt;
      return found->second;
    });
  }
};

TEST_P(PosixPreferredLanguages, ComeFromTheLocaleVariables) {
  EXPECT_EQ(preferred_of(GetParam()), GetParam().preferred);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PosixPreferredLanguages,
    ::testing::Values(
        LocaleCase{"no variable", {}, {}}, LocaleCase{"the C locale", {{"LANG", "C"}}, {}},
        LocaleCase{"the POSIX locale", {{"LANG", "POSIX"}}, {}},
        LocaleCase{"the C locale in UTF-8", {{"LANG", "C.UTF-8"}}, {}},
        LocaleCase{"an encoding and a modifier", {{"LANG", "de_DE.UTF-8@euro"}}, {"de-DE"}},
        LocaleCase{"a modifier alone", {{"LANG", "sr_RS@latin"}}, {"sr-RS"}},
        LocaleCase{"a language alone", {{"LANG", "ja"}}, {"ja"}},
        LocaleCase{"LANGUAGE under the C locale", {{"LANGUAGE", "fr:de"}, {"LANG", "C.UTF-8"}}, {}},
        LocaleCase{"LANGUAGE without a locale", {{"LANGUAGE", "fr:de"}}, {}},
        LocaleCase{"LANGUAGE under C by LC_ALL",
                   {{"LANGUAGE", "fr"}, {"LC_ALL", "POSIX"}, {"LANG", "de_DE.UTF-8"}},
                   {}},
        LocaleCase{"LANGUAGE then the locale",
                   {{"LANGUAGE", "fr_FR:de"}, {"LANG", "es_ES.UTF-8"}},
                   {"fr-FR", "de", "es-ES"}},
        LocaleCase{"LANGUAGE with empty entries",
                   {{"LANGUAGE", "::pt_BR::"}, {"LANG", "es_ES"}},
                   {"pt-BR", "es-ES"}},
        LocaleCase{"LANGUAGE naming C", {{"LANGUAGE", "C:de"}, {"LANG", "fr_FR"}}, {"de", "fr-FR"}},
        LocaleCase{"LANGUAGE empty", {{"LANGUAGE", ""}, {"LANG", "fr_FR"}}, {"fr-FR"}},
        LocaleCase{"LC_ALL first",
                   {{"LC_ALL", "ja_JP.UTF-8"}, {"LC_MESSAGES", "de_DE"}, {"LANG", "fr_FR"}},
                   {"ja-JP"}},
        LocaleCase{
            "LC_MESSAGES before LANG", {{"LC_MESSAGES", "de_DE"}, {"LANG", "fr_FR"}}, {"de-DE"}},
        LocaleCase{
            "an empty LC_ALL is unset", {{"LC_ALL", ""}, {"LANG", "fr_FR.UTF-8"}}, {"fr-FR"}},
        LocaleCase{"the C locale by LC_ALL", {{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}}, {}}),
    testkit::NamedByWhat());

// The two rules together, as the program meets them on Linux.
TEST(PosixLanguageChoice, GoesByTheLocaleAfterTheVariable) {
  struct Case {
    const char* what;
    std::map<std::string, std::string, std::less<>> variables;
    std::string_view chosen;
  };
  const Case cases[] = {
      {"German with euro", {{"LANG", "de_DE.UTF-8@euro"}}, "de"},
      {"LANGUAGE ignored under C", {{"LANGUAGE", "de"}, {"LANG", "C"}}, "en"},
      {"LANGUAGE ahead of the locale",
       {{"LANGUAGE", "zh_CN:fr"}, {"LANG", "fr_FR.UTF-8"}},
       "zh-Hans"},
      {"an unshipped LANGUAGE entry passed over",
       {{"LANGUAGE", "sv:pt_PT"}, {"LANG", "de_DE"}},
       "pt-BR"},
      {"Taiwanese Chinese", {{"LANG", "zh_TW.UTF-8"}}, "en"},
      {"the variable ahead of all", {{"VELMORA_LANGUAGE", "es"}, {"LANG", "de_DE.UTF-8"}}, "es"},
      {"the variable under C", {{"VELMORA_LANGUAGE", "fr"}, {"LANG", "C"}}, "fr"},
  };
  for (const Case& c : cases) {
    const auto variable = [&c](std::string_view name) -> std::optional<std::string> {
      const auto found = c.variables.find(name);
      if (found == c.variables.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(choose_language(variable(kLanguageVariable).value_or(""),
                              posix_preferred_languages(variable)),
              c.chosen)
        << c.what;
  }
}

}  // namespace
}  // namespace velmora
