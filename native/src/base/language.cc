#include "base/language.h"

#include <algorithm>

namespace velmora {
namespace {

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Subtags in lower case, '_' read as '-'; nothing unless each is 1 to 8 letters or digits and
// the first is a language of 2 or 3 letters.
std::optional<std::vector<std::string>> subtags_of(std::string_view tag) {
  std::vector<std::string> subtags(1);
  for (const char c : tag) {
    if (c == '-' || c == '_') {
      subtags.emplace_back();
    } else if (is_letter(c) || is_digit(c)) {
      subtags.back() += lower(c);
    } else {
      return std::nullopt;
    }
  }
  for (const std::string& subtag : subtags) {
    if (subtag.empty() || subtag.size() > 8) return std::nullopt;
  }
  const std::string& language = subtags.front();
  if (language.size() < 2 || language.size() > 3 ||
      !std::all_of(language.begin(), language.end(), is_letter)) {
    return std::nullopt;
  }
  return subtags;
}

bool same_tag(const std::vector<std::string>& subtags, std::string_view tag) {
  const std::optional<std::vector<std::string>> other = subtags_of(tag);
  return other && *other == subtags;
}

// Chinese in Simplified characters: its script says so, or without one its region (or no
// region at all) does.
bool is_simplified_chinese(const std::vector<std::string>& subtags) {
  if (subtags.size() == 1) return true;
  const std::string& next = subtags[1];
  if (next.size() == 4 && std::all_of(next.begin(), next.end(), is_letter)) return next == "hans";
  return next == "cn" || next == "sg";
}

std::optional<std::string_view> shipped_for(const std::vector<std::string>& subtags) {
  for (const std::string_view shipped : kShippedLanguages) {
    if (same_tag(subtags, shipped)) return shipped;
  }
  const std::string& language = subtags.front();
  if (language == "pt") return "pt-BR";
  if (language == "zh") {
    if (is_simplified_chinese(subtags)) return "zh-Hans";
    return std::nullopt;
  }
  for (const std::string_view shipped : kShippedLanguages) {
    if (shipped == language) return shipped;
  }
  return std::nullopt;
}

// de_DE.UTF-8@euro -> de-DE; what follows the language and region is the locale's encoding
// and modifier, which say nothing about the language.
std::string posix_tag(std::string_view locale) {
  std::string tag(locale.substr(0, locale.find_first_of(".@")));
  std::replace(tag.begin(), tag.end(), '_', '-');
  return tag;
}

bool is_c_locale(std::string_view locale) {
  const std::string tag = posix_tag(locale);
  return tag == "C" || tag == "POSIX";
}

}  // namespace

std::string_view choose_language(std::string_view requested,
                                 std::span<const std::string> preferred) {
  if (const std::optional<std::vector<std::string>> subtags = subtags_of(requested)) {
    for (const std::string_view shipped : kShippedLanguages) {
      if (same_tag(*subtags, shipped)) return shipped;
    }
    if (same_tag(*subtags, kPseudoLanguage)) return kPseudoLanguage;
  }
  for (const std::string& tag : preferred) {
    const std::optional<std::vector<std::string>> subtags = subtags_of(tag);
    if (!subtags) continue;
    if (const std::optional<std::string_view> shipped = shipped_for(*subtags)) return *shipped;
  }
  return kSourceLanguage;
}

std::vector<std::string> posix_preferred_languages(const VariableReader& variable) {
  const auto set = [&variable](std::string_view name) -> std::optional<std::string> {
    std::optional<std::string> value = variable(name);
    if (value && value->empty()) return std::nullopt;
    return value;
  };
  std::optional<std::string> locale = set("LC_ALL");
  if (!locale) locale = set("LC_MESSAGES");
  if (!locale) locale = set("LANG");
  if (!locale || is_c_locale(*locale)) return {};

  std::vector<std::string> preferred;
  if (const std::optional<std::string> list = set("LANGUAGE")) {
    std::string_view rest = *list;
    while (!rest.empty()) {
      const std::size_t colon = rest.find(':');
      const std::string_view entry = rest.substr(0, colon);
      if (!entry.empty() && !is_c_locale(entry)) preferred.push_back(posix_tag(entry));
      rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
  }
  preferred.push_back(posix_tag(*locale));
  return preferred;
}

}  // namespace velmora
