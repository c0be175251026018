#pragma once
// The program's jump list: its tasks in a language, and setting them at each start.

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/jump_list.h"

namespace velmora::shell {

// "Open Velmora" (--open-desktop) and "Restart into Velmora…" (--restart), in `language` (a
// tag of the program's languages), in English where that language has no texts of its own.
std::vector<JumpTask> jump_tasks(std::string_view language);

// Sets the jump list of the program's AppUserModelID to the tasks, each starting this
// executable, on a thread of its own: the shell may take its time, and nothing of the window
// waits for it. A list that cannot be set is only reported to `log`, one line; the program
// runs on without it. `list` outlives this.
class JumpListUpdate {
 public:
  using Log = std::function<void(const std::string& line)>;

  JumpListUpdate(JumpList& list, Log log);
  // Waits for the update under way.
  ~JumpListUpdate();
  JumpListUpdate(const JumpListUpdate&) = delete;
  JumpListUpdate& operator=(const JumpListUpdate&) = delete;

  // Once; a second start does nothing.
  void start(std::vector<JumpTask> tasks);

 private:
  void set(const std::vector<JumpTask>& tasks) const;

  JumpList& list_;
  Log log_;
  bool started_ = false;
  std::thread thread_;
};

}  // namespace velmora::shell
