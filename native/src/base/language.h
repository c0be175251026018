#pragma once
// Which of its languages the program speaks in a run, from what the user and the system ask for.

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The languages the program ships, its source language first.
inline constexpr std::array<std::string_view, 7> kShippedLanguages = {"en",    "de", "fr",     "es",
                                                                      "pt-BR", "ja", "zh-Hans"};
inline constexpr std::string_view kSourceLanguage = "en";
// English made longer and accented by rule, for tests; only ever chosen by name.
inline constexpr std::string_view kPseudoLanguage = "qps-ploc";
// Names the language of a run ahead of the user's settings.
inline constexpr std::string_view kLanguageVariable = "VELMORA_LANGUAGE";

// The language of a run, always one of the tags above: `requested` when it names one of them
// or the pseudo-language (in any case, '_' for '-'); else the first of `preferred` (most wanted
// first) that has a shipped language of its own tag or, failing that, of its language (pt-PT
// gets pt-BR; zh, zh-CN, zh-SG and zh-Hans-* get zh-Hans, Traditional Chinese nothing); else
// English. Malformed tags match nothing.
std::string_view choose_language(std::string_view requested,
                                 std::span<const std::string> preferred);

// Reads one variable of the environment; nothing when it is unset.
using VariableReader = std::function<std::optional<std::string>(std::string_view name)>;

// What a POSIX system's locale variables prefer, most wanted first, as tags (de_DE.UTF-8@euro
// gives de-DE): LANGUAGE's colon-separated list, then the locale of messages (LC_ALL, else
// LC_MESSAGES, else LANG). Under the C or POSIX locale (whatever its encoding), which is also
// the locale when none of the three is set, nothing is preferred: LANGUAGE counts only
// outside it. Empty values count as unset.
std::vector<std::string> posix_preferred_languages(const VariableReader& variable);

}  // namespace velmora
