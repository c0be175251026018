#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "base/catalog.h"
#include "base/language.h"

namespace velmora::cli {

// Every text that the command line shows a person, by the key under which native/lang/ holds
// it in each language.
enum class Text {
  help,
  no_command,
  unknown_command,
  unknown_option,
  extra_argument,
  version,
  status_open,
  status_closed,
  status_not_set_up,
  no_wsl,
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
  // The commands' own failures, worded as the commands answer them in English.
  failure_not_set_up,
  failure_start_desktop,
  failure_check_desktop,
  failure_program_not_found,
  failure_local_app_data,
  failure_system_root,
  failure_windows_folder,
  failure_no_boot_entry,
  failure_script_changed,
  failure_folder_link,
  failure_folder_not_owned,
  failure_other_user,
  failure_shutdown_under_way,
  failure_restart_error,
  failure_not_undone,
  failure_prompt_declined,
  failure_boot_switcher_exit,
  failure_boot_switcher,
  count_  // not a text
};

struct TextEntry {
  Text id;
  std::string_view key;
};

// The table, in the order of Text.
std::span<const TextEntry> text_table();

// The texts in one language. "{name}" in a text stands for a value given with it.
class Texts {
 public:
  // English: the language of the answers, which a script reads.
  Texts() = default;
  explicit Texts(std::string_view language) : language_(language) {}

  std::string get(Text id, std::initializer_list<Placeholder> values = {}) const;

  // An answer's failure, which is English, as a person reads it in this language: a text that
  // the program words itself in this language, with what it holds from elsewhere (a reason, a
  // path, a code) as it came; any other text as it came.
  std::string failure(std::string_view english) const;

 private:
  std::string language_{kSourceLanguage};
};

}  // namespace velmora::cli
