/*
 * Finds a text by scanning the compiled entries for an exact language and key, then retries with
 * kSourceLanguage, and at last gives back the key. Placeholders are filled in a single
 * left-to-right pass, and the three-argument catalog_text chains the two steps.
 */
#include "base/catalog.h"

#include <algorithm>

#include "base/language.h"

namespace velmora {
namespace {

const CatalogEntry* find(std::string_view language, std::string_view key) {
  for (const CatalogEntry& entry : catalog_entries()) {
    if (entry.language == language && entry.key == key) return &entry;
  }
  return nullptr;
}

}  // namespace

std::string_view catalog_text(std::string_view language, std::string_view key) {
  if (const CatalogEntry* entry = find(language, key)) return entry->text;
  if (const CatalogEntry* entry = find(kSourceLanguage, key)) return entry->text;
  // This view points at the caller's own key, so it lives no longer than that string does.
  return key;
}

std::string fill_in(std::string_view text, std::initializer_list<Placeholder> values) {
  std::string filled;
  filled.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    if (open == std::string_view::npos) break;
    filled.append(text.substr(at, open - at));
    const std::size_t close = text.find('}', open + 1);
    const Placeholder* match = nullptr;
    if (close != std::string_view::npos) {
      const std::string_view name = text.substr(open + 1, close - open - 1);
      for (const Placeholder& value : values) {
        if (value.name == name) match = &value;
      }
    }
    // Only the brace is copied and the scan resumes right after it. In "{{url}}" the first try
    // reads the name "{url" and fails; the second brace then opens {url}.
    if (match == nullptr) {
      filled += '{';
      at = open + 1;
      continue;
    }
    filled.append(match->value);
    at = close + 1;
  }
  filled.append(text.substr(std::min(at, text.size())));
  return filled;
}

std::string catalog_text(std::string_view language, std::string_view key,
                         std::initializer_list<Placeholder> values) {
  return fill_in(catalog_text(language, key), values);
}

}  // namespace velmora
