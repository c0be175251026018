#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "platform/platform.h"

namespace velmora {

// The boot switch script, compiled in byte for byte from native/boot-switch.ps1.
extern const std::string_view kBootSwitchScript;
// Its SHA-256 in upper-case hexadecimal, taken from the same bytes when they are compiled in.
extern const std::string_view kBootSwitchScriptSha256;

// "rebooting", or "linux-entry-found" for a dry run; else a text for the user.
Expected<std::string> restart_into_velmora(const Platform& platform, bool dry_run);

}  // namespace velmora
