#pragma once
// The program's own texts in each of its languages, compiled in from native/lang/<tag>.json.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace velmora {

// The text under `key` in `language`, else in English, where every key has one; an unknown
// key gives the key itself, so that what is missing shows.
std::string_view catalog_text(std::string_view language, std::string_view key);

struct Placeholder {
  std::string_view name;
  std::string_view value;
};

// `text` with each {name} of `values` replaced by its value, which is taken as it stands;
// braces around any other name are left alone.
std::string fill_in(std::string_view text, std::initializer_list<Placeholder> values);

// The text under `key` in `language`, filled in.
std::string catalog_text(std::string_view language, std::string_view key,
                         std::initializer_list<Placeholder> values);

// One text of one language, as the build compiles native/lang/ into the program.
struct CatalogEntry {
  std::string_view language;
  std::string_view key;
  std::string_view text;
};

// Every compiled-in text.
std::span<const CatalogEntry> catalog_entries();

}  // namespace velmora
