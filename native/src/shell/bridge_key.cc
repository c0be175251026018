/*
 * Draws 32 random bytes and writes each as two lowercase hex digits, high half first (0x0f becomes
 * "0f"), giving 64 characters; a failed draw returns the reason, not a key.
 */
#include <array>
#include <cstdint>

#include "platform/random.h"
#include "shell/bridge.h"

namespace velmora::shell {

Expected<std::string> draw_bridge_key() {
  std::array<std::uint8_t, 32> bytes{};
  if (const Outcome filled = fill_random(bytes); !filled) {
    return Failure{"no random bytes for the bridge key: " + filled.error()};
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    key += kHex[byte >> 4];
    key += kHex[byte & 0x0f];
  }
  return key;
}

}  // namespace velmora::shell
