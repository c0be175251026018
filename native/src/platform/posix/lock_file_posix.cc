// Lock files on POSIX: flock on an open of the file. Each open is a holder of its own, in
// this process or another, and the lock goes with the last descriptor of that open.

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "platform/lock_file.h"
#include "platform/posix/descriptor_posix.h"
#include "platform/posix/os_error_posix.h"

namespace velmora {
namespace {

class PosixHeldLock final : public HeldLock {
 public:
  explicit PosixHeldLock(posix::Fd fd) : fd_(std::move(fd)) {}

 private:
  posix::Fd fd_;
};

class PosixLockFiles final : public LockFiles {
 public:
  Expected<std::unique_ptr<HeldLock>> try_lock(const std::string& path) override {
    int opened;
    do {
      opened = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) return Failure{posix::describe_os_error(errno)};
    posix::Fd fd(opened);
    int locked;
    do {
      locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
      if (errno == EWOULDBLOCK) return std::unique_ptr<HeldLock>();
      return Failure{posix::describe_os_error(errno)};
    }
    return std::unique_ptr<HeldLock>(std::make_unique<PosixHeldLock>(std::move(fd)));
  }
};

}  // namespace

std::unique_ptr<LockFiles> make_system_lock_files() {
  return std::make_unique<PosixLockFiles>();
}

}  // namespace velmora
