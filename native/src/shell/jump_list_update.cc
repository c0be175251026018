#include "shell/jump_list_update.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "app_config.h"

namespace velmora::shell {
namespace {

struct TaskTexts {
  std::string_view language;
  std::string_view open_title;
  std::string_view open_description;
  std::string_view restart_title;
  std::string_view restart_description;
};

// The first row is the source language and stands in for any other without a row.
constexpr TaskTexts kTaskTexts[] = {
    {"en", "Open Velmora", "Open the Velmora desktop", "Restart into Velmora…",
     "Restart this PC into Velmora once you confirm it"},
};

constexpr std::string_view kNotSet = "the jump list could not be set: ";

}  // namespace

std::vector<JumpTask> jump_tasks(std::string_view language) {
  const auto* found = std::find_if(std::begin(kTaskTexts), std::end(kTaskTexts),
                                   [&](const TaskTexts& row) { return row.language == language; });
  const TaskTexts& texts = found != std::end(kTaskTexts) ? *found : kTaskTexts[0];
  return {
      {std::string(texts.open_title), std::string(kOpenDesktopArgument),
       std::string(texts.open_description)},
      {std::string(texts.restart_title), std::string(kRestartArgument),
       std::string(texts.restart_description)},
  };
}

JumpListUpdate::JumpListUpdate(JumpList& list, Log log) : list_(list), log_(std::move(log)) {}

JumpListUpdate::~JumpListUpdate() {
  if (thread_.joinable()) thread_.join();
}

void JumpListUpdate::start(std::vector<JumpTask> tasks) {
  if (std::exchange(started_, true)) return;
  try {
    thread_ = std::thread([this, tasks = std::move(tasks)] { set(tasks); });
  } catch (const std::system_error& error) {
    log_(std::string(kNotSet) + "no thread for it: " + error.what());
  }
}

void JumpListUpdate::set(const std::vector<JumpTask>& tasks) const {
  const Expected<std::string> program = own_executable_path();
  if (!program) return log_(std::string(kNotSet) + "the program's own path: " + program.error());
  const Outcome set = list_.set_tasks(std::string(app_config::kIdentifier), *program, tasks);
  if (!set) log_(std::string(kNotSet) + set.error());
}

}  // namespace velmora::shell
