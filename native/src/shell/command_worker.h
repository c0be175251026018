#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/dispatcher.h"
#include "shell/shell.h"

namespace velmora::shell {

// Runs the page's calls on a thread of their own, one at a time and in the order they came,
// so that the window goes on painting and answering while a command waits for a child; the
// answers go back through the UI thread's queue, in the same order.
class CommandWorker {
 public:
  // Throws std::system_error when the thread cannot be started.
  explicit CommandWorker(std::shared_ptr<const UiThread> ui);
  // Drops the calls not yet begun and waits for the one under way, whose answer is dropped
  // with the UI thread's queue.
  ~CommandWorker();
  CommandWorker(const CommandWorker&) = delete;
  CommandWorker& operator=(const CommandWorker&) = delete;

  // `work` runs on the worker after every call submitted before it; `deliver` gets its answer
  // on the UI thread. Both are destroyed on the thread that submitted them, or on the UI
  // thread, unless the UI thread's queue drops them.
  void submit(std::function<Answer()> work, std::function<void(Answer)> deliver);

  // Drops the calls not yet begun and takes no more; the one under way runs on.
  void close();

 private:
  struct Call {
    std::function<Answer()> work;
    std::function<void(Answer)> deliver;
  };

  void run();

  const std::shared_ptr<const UiThread> ui_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Call> calls_;
  bool closed_ = false;
  // Last: it starts once everything it uses exists.
  std::thread thread_;
};

}  // namespace velmora::shell
