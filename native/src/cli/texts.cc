// The command line's texts for a person, in English: one row each, by key.

#include "cli/texts.h"

#include <array>

namespace velmora::cli {
namespace {

constexpr std::array<TextEntry, static_cast<std::size_t>(Text::count_)> kTable{{
    {Text::help, "cli.help",
     "Usage: velmora COMMAND [--json]\n"
     "\n"
     "Commands:\n"
     "  status         whether Velmora is set up and its desktop is open\n"
     "  open           open the Velmora desktop\n"
     "  close          close the Velmora desktop\n"
     "  restart        restart the PC once into Velmora, after asking\n"
     "      --dry-run  only look for Velmora\u2019s boot entry; nothing changes\n"
     "      --yes      restart without asking\n"
     "  boot-choice    whether the next restart starts Velmora\n"
     "  keep-windows   take back a restart into Velmora that is still to come\n"
     "\n"
     "Options:\n"
     "  --json         print the command\u2019s answer as one line of JSON\n"
     "  --help         show this help\n"
     "  --version      show the version\n"
     "\n"
     "Exit status: 0 done, 1 the command failed, 2 the command line was wrong.\n"},
    {Text::usage_problem, "cli.usage_problem", "velmora: {problem}\n"},
    {Text::no_command, "cli.no_command", "no command given"},
    {Text::unknown_command, "cli.unknown_command", "unknown command \u201c{command}\u201d"},
    {Text::unknown_option, "cli.unknown_option",
     "\u201c{option}\u201d is not an option of \u201c{command}\u201d"},
    {Text::extra_argument, "cli.extra_argument", "unexpected argument \u201c{argument}\u201d"},
    {Text::version, "cli.version", "{product} {version}"},
    {Text::status_open, "cli.status_open", "Velmora is set up; its desktop is open."},
    {Text::status_closed, "cli.status_closed", "Velmora is set up; its desktop is closed."},
    {Text::status_not_set_up, "cli.status_not_set_up", "Velmora is not set up on this PC."},
    {Text::opened, "cli.opened", "The Velmora desktop is open, or on its way."},
    {Text::closed, "cli.closed", "The Velmora desktop is closing."},
    {Text::restart_question, "cli.restart_question",
     "Restart into Velmora now? Windows apps will close. [y/N] "},
    {Text::restart_yes, "cli.restart_yes", "y,yes"},
    {Text::restart_declined, "cli.restart_declined", "Not restarted; nothing was changed."},
    {Text::restart_no_terminal, "cli.restart_no_terminal",
     "Not restarted: there is no terminal to ask on. Add --yes to restart without asking."},
    {Text::restart_busy, "cli.restart_busy",
     "Another velmora is restarting into Velmora or changing the boot choice; try again once "
     "it has finished."},
    {Text::restarting, "cli.restarting",
     "The PC restarts into Velmora in a few seconds. Windows starts again the time after."},
    {Text::restart_entry_found, "cli.restart_entry_found",
     "Velmora\u2019s boot entry was found; a restart would start it. Nothing was changed."},
    {Text::boot_choice_none, "cli.boot_choice_none", "Windows starts at the next restart."},
    {Text::boot_choice_pending, "cli.boot_choice_pending",
     "Velmora starts at the next restart (boot entry \u201c{entry}\u201d)."},
    {Text::kept_windows, "cli.kept_windows",
     "The restart into Velmora was taken back: Windows starts at the next restart."},
    {Text::unavailable, "cli.unavailable",
     "\u201cvelmora {command}\u201d is not available in this version."},
    {Text::waiting_for_wsl, "cli.waiting_for_wsl", "Waiting for WSL\u2026"},
    {Text::waiting_for_prompt, "cli.waiting_for_prompt",
     "Waiting for the administrator prompt\u2026"},
    {Text::not_written, "cli.not_written", "velmora: the answer could not be written\n"},
}};

constexpr bool in_order() {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (static_cast<std::size_t>(kTable[i].id) != i) return false;
  }
  return true;
}
static_assert(in_order(), "the table holds every text once, in the order of Text");

}  // namespace

std::span<const TextEntry> text_table() {
  return kTable;
}

std::string Texts::get(
    Text id, std::initializer_list<std::pair<std::string_view, std::string_view>> values) const {
  const TextEntry& entry = kTable[static_cast<std::size_t>(id)];
  const auto translated = catalog_.find(entry.key);
  const std::string_view text =
      translated == catalog_.end() ? entry.english : std::string_view(translated->second);
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    bool replaced = false;
    if (text[at] == '{') {
      for (const auto& [name, value] : values) {
        if (text.substr(at + 1, name.size()) == name && at + 1 + name.size() < text.size() &&
            text[at + 1 + name.size()] == '}') {
          out += value;
          at += name.size() + 2;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[at++];
  }
  return out;
}

}  // namespace velmora::cli
