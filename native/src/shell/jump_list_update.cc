/*
 * Builds the two jump list tasks from catalog texts and request names, and hands them to the
 * platform's list on a background thread. A failure at any step becomes one log line with a common
 * prefix, and the destructor joins the thread.
 */
#include "shell/jump_list_update.h"

#include <system_error>
#include <utility>

#include "app_config.h"
#include "base/catalog.h"
#include "shell/window_request.h"

namespace velmora::shell {
namespace {

constexpr std::string_view kNotSet = "the jump list could not be set: ";

}  // namespace

std::vector<JumpTask> jump_tasks(std::string_view language) {
  // The window's own arguments, so that a task asks exactly what the command line can.
  const auto argument = [](WindowRequest request) {
    // WindowRequest::restart, for example, gives "--restart".
    return "--" + std::string(request_name(request));
  };
  const auto text = [language](std::string_view key) {
    return std::string(catalog_text(language, key));
  };
  return {
      {text("jump.open.title"), argument(WindowRequest::open_desktop),
       text("jump.open.description")},
      {text("jump.restart.title"), argument(WindowRequest::restart),
       text("jump.restart.description")},
  };
}

JumpListUpdate::JumpListUpdate(JumpList& list, Log log) : list_(list), log_(std::move(log)) {}

JumpListUpdate::~JumpListUpdate() {
  if (thread_.joinable()) thread_.join();
}

void JumpListUpdate::start(std::vector<JumpTask> tasks) {
  // Marked before the thread exists, so a start that fails to get one is not retried.
  if (std::exchange(started_, true)) return;
  try {
    // The thread uses this object's members, which stay valid because the destructor joins it.
    thread_ = std::thread([this, tasks = std::move(tasks)] { set(tasks); });
  } catch (const std::system_error& error) {
    log_(std::string(kNotSet) + "no thread for it: " + error.what());
  }
}

void JumpListUpdate::set(const std::vector<JumpTask>& tasks) const {
  const Expected<std::string> program = own_executable_path();
  // The log is called on the update's thread here, but on the caller's when no thread could be
  // made.
  if (!program) return log_(std::string(kNotSet) + "the program's own path: " + program.error());
  const Outcome set = list_.set_tasks(std::string(app_config::kIdentifier), *program, tasks);
  if (!set) log_(std::string(kNotSet) + set.error());
}

}  // namespace velmora::shell
