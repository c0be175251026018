// No desktop of this platform keeps jump lists: the tasks have nowhere to go.

#include <cerrno>
#include <memory>
#include <string>

#include <unistd.h>

#include "platform/jump_list.h"
#include "platform/posix/os_error_posix.h"

namespace velmora {
namespace {

class NoJumpList final : public JumpList {
 public:
  Outcome set_tasks(const std::string&, const std::string&, const std::vector<JumpTask>&) override {
    return Done{};
  }
};

}  // namespace

std::unique_ptr<JumpList> make_system_jump_list() {
  return std::make_unique<NoJumpList>();
}

Expected<std::string> own_executable_path() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
    if (length < 0) return Failure{posix::describe_os_error(errno)};
    // A link that fills the buffer may have been cut: look again with more room.
    if (static_cast<std::size_t>(length) < path.size()) {
      path.resize(static_cast<std::size_t>(length));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace velmora
