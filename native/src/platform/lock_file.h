#pragma once

#include <memory>
#include <string>

#include "base/expected.h"

namespace velmora {

// Held for as long as it lives; the system lets go of it when the process ends, however it
// ends, so a crash never leaves it taken.
class HeldLock {
 public:
  virtual ~HeldLock() = default;
};

// Locks that the user's processes take in turn, each on a file of its own.
class LockFiles {
 public:
  virtual ~LockFiles() = default;
  // Takes the lock of the file at `path` (made, empty, when missing; its folder must exist)
  // unless someone holds it: then an empty pointer, at once. Fails with the system's
  // description when the file cannot be opened.
  virtual Expected<std::unique_ptr<HeldLock>> try_lock(const std::string& path) = 0;
};

std::unique_ptr<LockFiles> make_system_lock_files();

}  // namespace velmora
