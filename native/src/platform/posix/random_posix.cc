/*
 * Fills a buffer from the kernel through getrandom, looping until the last byte is in.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/posix/os_error_posix.h"
#include "platform/random.h"

namespace velmora {

Outcome fill_random(std::span<std::uint8_t> bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t count = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      return Failure{posix::describe_os_error(errno)};
    }
    // A short count moves the start, so the next call asks only for the rest.
    filled += static_cast<std::size_t>(count);
  }
  return Done{};
}

}  // namespace velmora
