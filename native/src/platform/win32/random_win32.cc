/*
 * Fills the caller's whole buffer with random bytes from the generator Windows prefers, and turns
 * a nonzero status into a Failure.
 */
#include <windows.h>

#include <bcrypt.h>  // after windows.h, whose types it uses

#include "platform/random.h"

namespace velmora {

Outcome fill_random(std::span<std::uint8_t> bytes) {
  const NTSTATUS status = ::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status != 0) return Failure{"the system's random source failed"};
  return Done{};
}

}  // namespace velmora
