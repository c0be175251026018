// The command line's texts for a person: one key each, the texts in native/lang/.

#include "cli/texts.h"

#include <algorithm>
#include <array>

namespace velmora::cli {
namespace {

// Each row sits at the index equal to its id's enum value, so key_of can index without a search.
// The array's size comes from Text::count_: one row too many does not compile, and one too few
// leaves a last row of zeros, whose id reads as Text::help with an empty key. A new text needs its
// enumerator and its row at the same position.
constexpr std::array<TextEntry, static_cast<std::size_t>(Text::count_)> kTable{{
    {Text::help, "cli.help"},
    {Text::no_command, "cli.no_command"},
    {Text::unknown_command, "cli.unknown_command"},
    {Text::unknown_option, "cli.unknown_option"},
    {Text::extra_argument, "cli.extra_argument"},
    {Text::version, "cli.version"},
    {Text::status_open, "cli.status_open"},
    {Text::status_closed, "cli.status_closed"},
    {Text::status_not_set_up, "cli.status_not_set_up"},
    {Text::no_wsl, "cli.no_wsl"},
    {Text::opened, "cli.opened"},
    {Text::closed, "cli.closed"},
    {Text::restart_question, "cli.restart_question"},
    {Text::restart_yes, "cli.restart_yes"},
    {Text::restart_declined, "cli.restart_declined"},
    {Text::restart_no_terminal, "cli.restart_no_terminal"},
    {Text::restart_busy, "cli.restart_busy"},
    {Text::restarting, "cli.restarting"},
    {Text::restart_entry_found, "cli.restart_entry_found"},
    {Text::boot_choice_none, "cli.boot_choice_none"},
    {Text::boot_choice_pending, "cli.boot_choice_pending"},
    {Text::kept_windows, "cli.kept_windows"},
    {Text::unavailable, "cli.unavailable"},
    {Text::waiting_for_wsl, "cli.waiting_for_wsl"},
    {Text::waiting_for_prompt, "cli.waiting_for_prompt"},
    {Text::not_written, "cli.not_written"},
    {Text::failure_not_set_up, "cli.failure.not_set_up"},
    {Text::failure_start_desktop, "cli.failure.start_desktop"},
    {Text::failure_check_desktop, "cli.failure.check_desktop"},
    {Text::failure_program_not_found, "cli.failure.program_not_found"},
    {Text::failure_local_app_data, "cli.failure.local_app_data"},
    {Text::failure_system_root, "cli.failure.system_root"},
    {Text::failure_windows_folder, "cli.failure.windows_folder"},
    {Text::failure_no_boot_entry, "cli.failure.no_boot_entry"},
    {Text::failure_script_changed, "cli.failure.script_changed"},
    {Text::failure_folder_link, "cli.failure.folder_link"},
    {Text::failure_folder_not_owned, "cli.failure.folder_not_owned"},
    {Text::failure_other_user, "cli.failure.other_user"},
    {Text::failure_shutdown_under_way, "cli.failure.shutdown_under_way"},
    {Text::failure_restart_error, "cli.failure.restart_error"},
    {Text::failure_not_undone, "cli.failure.not_undone"},
    {Text::failure_prompt_declined, "cli.failure.prompt_declined"},
    {Text::failure_boot_switcher_exit, "cli.failure.boot_switcher_exit"},
    {Text::failure_boot_switcher, "cli.failure.boot_switcher"},
}};

// Runs at compile time for the assertion below. Because each id must equal its index, a swapped,
// repeated or forgotten row stops the build; a forgotten last row fails because its zeroed id is
// 0, not its index.
constexpr bool in_order() {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (static_cast<std::size_t>(kTable[i].id) != i) return false;
  }
  return true;
}
static_assert(in_order(), "the table holds every text once, in the order of Text");

// The id must be a real text: Text::count_ would index one past the end of the table.
std::string_view key_of(Text id) {
  return kTable[static_cast<std::size_t>(id)].key;
}

// What a failure holds in its one place, if it has one.
enum class Held {
  text,           // taken as it came
  failure,        // a failure of its own, shown as one
  number,         // digits
  signed_number,  // digits, perhaps after a minus
};

// The held kind matters only where the English pattern has a place in braces; failure() never
// looks at it for a pattern without one, so those rows leave the default.
struct KnownFailure {
  Text id;
  Held held = Held::text;
};

// The failures a person may be shown, the command line's own among them; what is held comes
// from Windows, WSL or the boot switcher.
constexpr KnownFailure kFailures[] = {
    {Text::restart_declined},
    {Text::restart_no_terminal},
    {Text::restart_busy},
    {Text::unavailable},
    {Text::failure_not_set_up},
    {Text::failure_start_desktop, Held::failure},
    {Text::failure_check_desktop, Held::failure},
    {Text::failure_program_not_found},
    {Text::failure_local_app_data},
    {Text::failure_system_root},
    {Text::failure_windows_folder},
    {Text::failure_no_boot_entry},
    {Text::failure_script_changed},
    {Text::failure_folder_link},
    {Text::failure_folder_not_owned},
    {Text::failure_other_user},
    {Text::failure_shutdown_under_way},
    {Text::failure_restart_error, Held::number},
    {Text::failure_not_undone},
    {Text::failure_prompt_declined},
    {Text::failure_boot_switcher_exit, Held::signed_number},
    {Text::failure_boot_switcher},
};

// Empty text is refused, because all_of alone would accept it and "(error )" would then pass as a
// number.
bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool fits(Held held, std::string_view value) {
  switch (held) {
    case Held::text:
    case Held::failure:
      return true;
    case Held::number:
      return all_digits(value);
    case Held::signed_number:
      // Takes off one minus at most: "-1" leaves "1" and fits, while "--1" leaves "-1" and a lone
      // "-" leaves nothing, so both are refused.
      return all_digits(value.starts_with('-') ? value.substr(1) : value);
  }
  return false;
}

}  // namespace

std::span<const TextEntry> text_table() {
  return kTable;
}

std::string Texts::get(Text id, std::initializer_list<Placeholder> values) const {
  return catalog_text(language_, key_of(id), values);
}

// Works backwards from the English wording to its key: each known pattern is tried in the order of
// kFailures, and the first that fits the whole text is given again in this language through get,
// with the held value put back in.
std::string Texts::failure(std::string_view english) const {
  for (const KnownFailure& known : kFailures) {
    // The English text is the pattern: its one place, if any, holds whatever stands there.
    const std::string_view pattern = catalog_text(kSourceLanguage, key_of(known.id));
    // Only the first place is looked for. A second one would stay in the text after it and be
    // compared letter for letter, so a pattern here may have one place at most.
    const std::size_t open = pattern.find('{');
    if (open == std::string_view::npos) {
      if (english == pattern) return get(known.id);
      continue;
    }
    const std::size_t close = pattern.find('}', open);
    if (close == std::string_view::npos) continue;
    const std::string_view before = pattern.substr(0, open);
    const std::string_view after = pattern.substr(close + 1);
    // The length is compared first so that the beginning and the end cannot share characters and
    // the subtraction below cannot wrap. With a beginning "ab" and an end "ba", the text "aba"
    // matches both, yet its 3 characters are fewer than the 4 needed.
    if (english.size() < before.size() + after.size() || !english.starts_with(before) ||
        !english.ends_with(after)) {
      continue;
    }
    const std::string_view value =
        english.substr(before.size(), english.size() - before.size() - after.size());
    // A value of the wrong kind does not end the search; a later pattern may still fit, and
    // otherwise the English is returned as it came.
    if (!fits(known.held, value)) continue;
    const std::string_view name = pattern.substr(open + 1, close - open - 1);
    // The reason goes through the same search, so a known one is translated and an unknown one
    // comes back unchanged. The fixed words around the place make the value shorter on each call,
    // which ends the recursion.
    if (known.held == Held::failure) return get(known.id, {{name, failure(value)}});
    return get(known.id, {{name, value}});
  }
  return std::string(english);
}

}  // namespace velmora::cli
