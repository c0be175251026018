#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::cli {

// Every text that the command line shows a person. Their English wording and the keys by
// which a catalog of another language names them are in the one table of texts.cc.
enum class Text {
  help,
  usage_problem,
  no_command,
  unknown_command,
  unknown_option,
  extra_argument,
  version,
  status_open,
  status_closed,
  status_not_set_up,
  opened,
  closed,
  restart_question,
  restart_yes,
  restart_declined,
  restart_no_terminal,
  restart_busy,
  restarting,
  restart_entry_found,
  boot_choice_none,
  boot_choice_pending,
  kept_windows,
  unavailable,
  waiting_for_wsl,
  waiting_for_prompt,
  not_written,
  count_  // not a text
};

struct TextEntry {
  Text id;
  std::string_view key;
  std::string_view english;
};

// The table, in the order of Text.
std::span<const TextEntry> text_table();

// The texts in one language: a catalog's text where it has the key, else the English one.
// "{name}" in a text stands for a value given with it.
class Texts {
 public:
  using Catalog = std::map<std::string, std::string, std::less<>>;
  Texts() = default;
  explicit Texts(Catalog catalog) : catalog_(std::move(catalog)) {}

  std::string get(
      Text id,
      std::initializer_list<std::pair<std::string_view, std::string_view>> values = {}) const;

 private:
  Catalog catalog_;
};

}  // namespace velmora::cli
