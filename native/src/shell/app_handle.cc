/*
 * Hands a script to the UI thread, which finds the window by label; if the set or the window is
 * gone, nothing runs.
 */
#include "shell/shell.h"

namespace velmora::shell {

void AppHandle::evaluate_script(std::string label, std::string script) const {
  ui_->post([windows = windows_, label = std::move(label), script = std::move(script)] {
    const std::shared_ptr<WindowSet> open_windows = windows.lock();
    if (!open_windows) return;
    if (PageWindow* window = open_windows->find(label)) window->evaluate_script(script);
  });
}

}  // namespace velmora::shell
