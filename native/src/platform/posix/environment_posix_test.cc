// The locale's variables as the process really has them, read by the POSIX layer.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace velmora {
namespace {

// Puts real locale variables into the process, then checks both the preferred list and the
// language chosen in the end. A table drives one loop; a guard object sets or clears the five
// variables for each row and restores them when the iteration ends, so neither the machine's own
// locale nor an earlier row shows through. A variable missing from this array would escape both
// steps.
constexpr const char* kLocaleVariables[] = {"VELMORA_LANGUAGE", "LANGUAGE", "LC_ALL", "LC_MESSAGES",
                                            "LANG"};

// Sets exactly the locale variables given for its lifetime, and puts the old ones back.
class LocaleVariables {
 public:
  explicit LocaleVariables(const std::map<std::string, std::string>& values) {
    for (const char* name : kLocaleVariables) {
      // The value is copied before setenv or unsetenv can invalidate getenv's pointer. A name that
      // was unset gets no entry, which the destructor takes as the order to unset it again.
      if (const char* old = std::getenv(name)) saved_[name] = old;
      const auto value = values.find(name);
      if (value == values.end()) {
        ::unsetenv(name);
      } else {
        ::setenv(name, value->second.c_str(), 1);
      }
    }
  }
  ~LocaleVariables() {
    for (const char* name : kLocaleVariables) {
      const auto old = saved_.find(name);
      if (old == saved_.end()) {
        ::unsetenv(name);
      } else {
        ::setenv(name, old->second.c_str(), 1);
      }
    }
  }
  // A copy would restore the variables a second time, perhaps after a later guard has set them.
  LocaleVariables(const LocaleVariables&) = delete;
  LocaleVariables& operator=(const LocaleVariables&) = delete;

 private:
  std::map<std::string, std::string> saved_;
};

TEST(PosixEnvironmentLanguages, AreWhatTheLocaleVariablesSay) {
  const struct {
    const char* what;
    std::map<std::string, std::string> variables;
    std::vector<std::string> preferred;
    // The override shows here and not in `preferred`: zh_Hans over a German LANG keeps {"de-DE"}
    // but chooses zh-Hans.
    std::string_view chosen;
  } cases[] = {
      {"none", {}, {}, "en"},
      {"German with euro", {{"LANG", "de_DE.UTF-8@euro"}}, {"de-DE"}, "de"},
      {"LANGUAGE ignored under C", {{"LANGUAGE", "fr:de"}, {"LANG", "C.UTF-8"}}, {}, "en"},
      {"LANGUAGE first",
       {{"LANGUAGE", "ja_JP:de"}, {"LC_MESSAGES", "de_DE.UTF-8"}},
       {"ja-JP", "de", "de-DE"},
       "ja"},
      {"LC_ALL over LANG",
       {{"LC_ALL", "pt_PT.UTF-8"}, {"LANG", "fr_FR.UTF-8"}},
       {"pt-PT"},
       "pt-BR"},
      {"the variable first",
       {{"VELMORA_LANGUAGE", "zh_Hans"}, {"LANG", "de_DE.UTF-8"}},
       {"de-DE"},
       "zh-Hans"},
      {"the pseudo-language by name",
       {{"VELMORA_LANGUAGE", "qps-ploc"}, {"LANG", "C"}},
       {},
       "qps-ploc"},
      {"an unknown variable",
       {{"VELMORA_LANGUAGE", "tlh"}, {"LANG", "es_MX.UTF-8"}},
       {"es-MX"},
       "es"},
      // Not Unicode: as good as unset.
      {"a value that is not UTF-8", {{"LANGUAGE", "fr"}, {"LANG", "de_DE\xFF"}}, {}, "en"},
  };
  // One object serves every row, since get() asks getenv anew on each call.
  const std::unique_ptr<Environment> environment = make_system_environment();
  for (const auto& c : cases) {
    const LocaleVariables set(c.variables);
    EXPECT_EQ(environment->preferred_languages(), c.preferred) << c.what;
    EXPECT_EQ(chosen_language(*environment), c.chosen) << c.what;
  }
}

}  // namespace
}  // namespace velmora
