#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "shell/bridge.h"

#if defined(_WIN32)
#include <windows.h>

#include <bcrypt.h>  // after windows.h, whose types it uses
#else
#include <sys/random.h>
#endif

namespace velmora::shell {
namespace {

using KeyBytes = std::array<std::uint8_t, 32>;

Outcome fill_random(KeyBytes& bytes) {
#if defined(_WIN32)
  const NTSTATUS status = BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                          BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status != 0) return Failure{"no random bytes for the bridge key"};
#else
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t count = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      return Failure{std::string("no random bytes for the bridge key: ") + std::strerror(errno)};
    }
    filled += static_cast<std::size_t>(count);
  }
#endif
  return Done{};
}

}  // namespace

Expected<std::string> draw_bridge_key() {
  KeyBytes bytes{};
  if (const Outcome filled = fill_random(bytes); !filled) return Failure{filled.error()};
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
