#pragma once

#include <cstdint>
#include <span>

#include "base/expected.h"

namespace velmora {

// Fills `bytes` from the operating system's cryptographic random source.
Outcome fill_random(std::span<std::uint8_t> bytes);

}  // namespace velmora
