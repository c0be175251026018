#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/expected.h"

namespace velmora {

// One entry under the Tasks heading of the program's jump list (the task bar's and the Start
// menu's): it starts the program again with `arguments`.
struct JumpTask {
  std::string title;        // what the entry shows, in the user's language
  std::string arguments;    // never empty: Windows keeps no task without arguments
  std::string description;  // its tooltip

  bool operator==(const JumpTask&) const = default;
};

// The jump list of an application, as the shell keeps it between runs.
class JumpList {
 public:
  virtual ~JumpList() = default;

  // Replaces the tasks of the list that belongs to `app_id` (an AppUserModelID) with `tasks`,
  // in their order; each starts `program` (a full path) with its arguments and shows the icon
  // of `program`. A failure (no shell, jump lists turned off by a policy) carries the
  // system's description and changes nothing. Sets up COM on the calling thread for itself.
  virtual Outcome set_tasks(const std::string& app_id, const std::string& program,
                            const std::vector<JumpTask>& tasks) = 0;
};

// The shell's list on Windows; elsewhere there is no such list and it does nothing.
std::unique_ptr<JumpList> make_system_jump_list();

// The full path of the running program's executable.
Expected<std::string> own_executable_path();

}  // namespace velmora
