#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
// answers go back through the UI thread's queue, in the same order. Each call belongs to the
// page's document that made it: a new document drops the calls of the old one that have not
// begun, and their answers are never delivered.
class CommandWorker {
 public:
  // `max_waiting_bytes` bounds what the calls not yet begun hold together. Throws
  // std::system_error when the thread cannot be started.
  CommandWorker(std::shared_ptr<const UiThread> ui, std::size_t max_waiting_bytes);
  // Drops the calls not yet begun and waits for the one under way, whose answer is dropped
  // with the UI thread's queue.
  ~CommandWorker();
  CommandWorker(const CommandWorker&) = delete;
  CommandWorker& operator=(const CommandWorker&) = delete;

  // `work` runs on the worker after every call submitted before it; `deliver` gets its answer
  // on the UI thread, unless another document has begun by then. `bytes` is what the call
  // holds while it waits. False, and nothing is taken, when calls wait already and this one
  // would take them over the bound; a call that finds none waiting is always taken. Both
  // functions are destroyed on the thread that submitted them, or on the UI thread, unless the
  // UI thread's queue drops them. Called on the UI thread.
  bool submit(std::size_t bytes, std::function<Answer()> work, std::function<void(Answer)> deliver);

  // The page has begun another document: the calls not yet begun are dropped, and the answers
  // of the calls submitted so far are not delivered. Called on the UI thread.
  void begin_document();

  // What the calls not yet begun hold, as their `bytes` say.
  std::size_t waiting_bytes() const;

  // Drops the calls not yet begun and takes no more; the one under way runs on.
  void close();

 private:
  struct Call {
    std::uint64_t document = 0;
    std::size_t bytes = 0;
    std::function<Answer()> work;
    std::function<void(Answer)> deliver;
  };

  void run();

  const std::shared_ptr<const UiThread> ui_;
  const std::size_t max_waiting_bytes_;
  // The page's current document; the UI thread's tasks read it after the worker has gone.
  const std::shared_ptr<std::atomic<std::uint64_t>> document_ =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Call> calls_;
  std::size_t waiting_bytes_ = 0;
  bool closed_ = false;
  // Last: it starts once everything it uses exists.
  std::thread thread_;
};

}  // namespace velmora::shell
