#pragma once
// The POSIX console on descriptors of the caller's choosing, for tests.

#include <memory>

#include "platform/console.h"

namespace velmora::posix {

// Reads `input`, writes `output` and `error`; none of them is closed.
std::unique_ptr<Console> make_console(int input, int output, int error);

}  // namespace velmora::posix
