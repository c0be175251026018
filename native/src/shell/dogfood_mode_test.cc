/*
 * Runs the probe trigger against a queue and a window that only records, with the test thread as
 * UI thread. A script asked for through the AppHandle becomes a queued task and reaches the window
 * when run_all is called, so the tests can tell a request that waits from one that has run.
 */
#include "shell/dogfood_mode.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

using namespace std::chrono_literals;

// Stands in for the event loop: tasks wait here until the test, as UI thread, runs them.
class QueuedUiThread final : public UiThread {
 public:
  void post(std::function<void()> task) const override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    posted_.notify_all();
  }
  bool wait_for_task() const {
    std::unique_lock lock(mutex_);
    // False after ten seconds without a task, so a trigger that never fires fails the test instead
    // of hanging it.
    return posted_.wait_for(lock, 10s, [this] { return !tasks_.empty(); });
  }
  std::size_t waiting() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }
  void run_all() const {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      // Emptied under the lock and run outside it, so a task may post another without a deadlock;
      // that one waits for the next run_all.
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable posted_;
  mutable std::deque<std::function<void()>> tasks_;
};

class RecordingWindow final : public PageWindow {
 public:
  void evaluate_script(const std::string& script) override {
    scripts.push_back(script);
    // Kept beside each script so that a test can tell which thread ran it.
    threads.push_back(std::this_thread::get_id());
  }
  std::vector<std::string> scripts;
  std::vector<std::thread::id> threads;
};

class Windows final : public WindowSet {
 public:
  PageWindow* find(std::string_view label) override {
    // A closed window and an unknown label look the same to the caller: both give null.
    return label == "main" && main_open ? &main : nullptr;
  }
  RecordingWindow main;
  bool main_open = true;
};

class DogfoodModeTest : public ::testing::Test {
 protected:
  std::shared_ptr<QueuedUiThread> ui = std::make_shared<QueuedUiThread>();
  std::shared_ptr<Windows> windows = std::make_shared<Windows>();
  AppHandle app{ui, windows};
  DogfoodSlot slot;
};

TEST_F(DogfoodModeTest, PublishesTheDirectoryAndRunsTheProbeOnceOnTheUiThread) {
  ASSERT_TRUE(start_dogfood_mode(slot, "reports/run 1", app, 1ms));
  EXPECT_EQ(slot.directory(), "reports/run 1");

  // The trigger posts from its own thread, so the test has to wait for the task before it can
  // check that nothing has run yet.
  ASSERT_TRUE(ui->wait_for_task());
  EXPECT_TRUE(windows->main.scripts.empty()) << "ran before the UI thread took it";
  ui->run_all();
  ASSERT_EQ(windows->main.scripts.size(), 1u);
  EXPECT_EQ(windows->main.scripts[0], "window.__runDogfood && window.__runDogfood()");
  EXPECT_EQ(windows->main.threads[0], std::this_thread::get_id());
}

TEST_F(DogfoodModeTest, ReturnsBeforeTheWaitIsOver) {
  // The trigger thread outlives the test, asleep; the process ends it.
  ASSERT_TRUE(start_dogfood_mode(slot, "later", app, 24h));
  EXPECT_EQ(slot.directory(), "later");
  // With a delay of 24 hours, a filled slot and an empty queue show that the call came back
  // without sleeping.
  EXPECT_EQ(ui->waiting(), 0u);
}

TEST_F(DogfoodModeTest, DoesNothingWhenTheWindowIsGone) {
  windows->main_open = false;
  app.evaluate_script("main", "probe()");
  ui->run_all();
  EXPECT_TRUE(windows->main.scripts.empty());

  // The first half has a window set that finds no window; from here the set itself is gone, and
  // the handle must not reach into it.
  windows.reset();
  app.evaluate_script("main", "probe()");
  ui->run_all();
}

TEST_F(DogfoodModeTest, HandleFindsTheWindowByLabel) {
  app.evaluate_script("other", "probe()");
  app.evaluate_script("main", "probe()");
  // The request for the unknown label is queued like the other, and comes to nothing only when its
  // task runs.
  EXPECT_EQ(ui->waiting(), 2u);
  ui->run_all();
  EXPECT_EQ(windows->main.scripts, std::vector<std::string>{"probe()"});
}

}  // namespace
}  // namespace velmora::shell
