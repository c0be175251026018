#pragma once

#include <string>

#include "platform/platform.h"

namespace velmora {

// Whether a one-time boot into Velmora that this program set is still to be used, and the
// description of the entry it goes to.
struct BootChoice {
  bool pending = false;
  std::string entry;
};

// Pending while the script's record of the choice is newer than the system's last start. A
// record that is missing, unreadable or damaged, or a start time the system cannot tell, is
// no pending choice. Never fails.
BootChoice boot_choice(const Platform& platform);

// {"pending":false}, or {"pending":true,"entry":"..."}.
std::string to_json(const BootChoice& choice);

}  // namespace velmora
