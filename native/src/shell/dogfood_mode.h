#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/expected.h"
#include "core/dogfood.h"
#include "shell/shell.h"

namespace velmora::shell {

inline constexpr std::chrono::milliseconds kProbeDelay{1200};
inline constexpr std::string_view kProbeScript = "window.__runDogfood && window.__runDogfood()";

// Publishes the directory for dogfood_write and starts the probe trigger, which waits `delay`
// on its own thread and then asks the main window's page, once, to run its probe. Returns at
// once; fails only when the thread cannot be started.
Outcome start_dogfood_mode(DogfoodSlot& slot, std::string directory, const AppHandle& app,
                           std::chrono::milliseconds delay = kProbeDelay);

}  // namespace velmora::shell
