/*
 * Drives a CommandWorker while the test thread plays the UI thread. The worker posts its answers
 * to a queue, and they reach delivered_ only when the test runs that queue. Each test first parks
 * the worker inside a call, so that what it submits next stays waiting and the bound can be
 * checked to the byte; then it releases the worker and collects the answers.
 */
#include "shell/command_worker.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

using namespace std::chrono_literals;

// The UI thread's queue, run by the test.
class QueuedUiThread final : public UiThread {
 public:
  void post(std::function<void()> task) const override {
    const std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    posted_.notify_all();
  }
  // Runs what is queued, waiting up to `limit` for the first task.
  void run_posted(std::chrono::milliseconds limit = 5s) const {
    std::deque<std::function<void()>> tasks;
    {
      std::unique_lock lock(mutex_);
      posted_.wait_for(lock, limit, [this] { return !tasks_.empty(); });
      // Taken out under the lock but run after it is released, so the worker can go on posting
      // meanwhile. After a timeout the queue is empty and nothing runs.
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable posted_;
  mutable std::deque<std::function<void()>> tasks_;
};

class CommandWorkerQueue : public ::testing::Test {
 protected:
  static constexpr std::size_t kBound = 100;

  // A call of `bytes` whose answer, when delivered, goes into `delivered` under `tag`.
  bool submit(
      std::size_t bytes, std::string tag, std::function<void()> work = [] {}) {
    return worker_.submit(
        bytes,
        [work = std::move(work), tag] {
          work();
          return Answer{true, tag};
        },
        [this](Answer answer) { delivered_.push_back(answer.json); });
  }

  // Holds the worker in its first call until released.
  void hold_worker() {
    // The worker takes a call's bytes off the count as it takes the call, so the loop below ends
    // once this one is under way and its 1 byte no longer counts. A test must set release_ before
    // it ends, or the worker's destructor waits for ever.
    ASSERT_TRUE(submit(1, "held", [this] { release_.get_future().wait(); }));
    while (worker_.waiting_bytes() != 0) std::this_thread::yield();
  }

  const std::shared_ptr<QueuedUiThread> ui_ = std::make_shared<QueuedUiThread>();
  std::promise<void> release_;
  std::vector<std::string> delivered_;
  // Last, so that it is destroyed first: its destructor joins the thread, which may still be using
  // the members above.
  CommandWorker worker_{ui_, kBound};
};

TEST_F(CommandWorkerQueue, HoldsNoMoreThanTheBoundWhileACallIsUnderWay) {
  hold_worker();
  EXPECT_TRUE(submit(60, "a"));
  EXPECT_TRUE(submit(40, "b"));
  EXPECT_EQ(worker_.waiting_bytes(), 100u);
  // 60 + 40 fills the bound of 100, so not even one byte more fits.
  EXPECT_FALSE(submit(1, "over"));
  EXPECT_EQ(worker_.waiting_bytes(), 100u);
  release_.set_value();
  while (delivered_.size() < 3) ui_->run_posted();
  EXPECT_EQ(delivered_, (std::vector<std::string>{"held", "a", "b"}));
  EXPECT_EQ(worker_.waiting_bytes(), 0u);
}

TEST_F(CommandWorkerQueue, ACallLargerThanTheBoundIsTakenOnlyWhenNoneWaits) {
  hold_worker();
  EXPECT_TRUE(submit(500, "alone"));
  // With 500 bytes waiting the count is already past the bound, so even the smallest call is
  // refused.
  EXPECT_FALSE(submit(1, "behind it"));
  EXPECT_EQ(worker_.waiting_bytes(), 500u);
  release_.set_value();
  while (delivered_.size() < 2) ui_->run_posted();
  EXPECT_EQ(delivered_, (std::vector<std::string>{"held", "alone"}));
}

TEST_F(CommandWorkerQueue, ANewDocumentEmptiesTheQueueAndDropsTheAnswersOfTheOldOne) {
  hold_worker();
  EXPECT_TRUE(submit(30, "old, waiting"));
  worker_.begin_document();
  EXPECT_EQ(worker_.waiting_bytes(), 0u);
  EXPECT_TRUE(submit(80, "new"));
  // The whole bound is the new document's.
  EXPECT_TRUE(submit(20, "new again"));
  release_.set_value();
  while (delivered_.size() < 2) ui_->run_posted();
  // The held call was made by the old document, so its task runs without delivering. This extra
  // turn gives a stray answer time to show up.
  ui_->run_posted(100ms);
  EXPECT_EQ(delivered_, (std::vector<std::string>{"new", "new again"}));
}

}  // namespace
}  // namespace velmora::shell
