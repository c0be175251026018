/*
 * Publishes the report directory, then leaves a detached thread to wait and ask the page for its
 * probe.
 */
#include "shell/dogfood_mode.h"

#include <system_error>
#include <thread>

#include "app_config.h"

namespace velmora::shell {

Outcome start_dogfood_mode(DogfoodSlot& slot, std::string directory, const AppHandle& app,
                           std::chrono::milliseconds delay) {
  slot.fill(std::move(directory));
  try {
    // Captures copies, as the thread runs on after this function has returned and its references
    // may be gone.
    std::thread([app, delay] {
      std::this_thread::sleep_for(delay);
      app.evaluate_script(std::string(app_config::kWindowLabel), std::string(kProbeScript));
    }).detach();
  } catch (const std::system_error& error) {
    return Failure{std::string("the probe trigger could not be started: ") + error.what()};
  }
  return Done{};
}

}  // namespace velmora::shell
