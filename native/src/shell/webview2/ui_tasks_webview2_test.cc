/*
 * Runs a real message-only window and queue on the test's thread, pumping messages by hand until
 * the posted tasks have run. Covers the thread they run on, their order, and their release once
 * the window is gone.
 */
#include "shell/webview2/ui_tasks_webview2.h"

#include <memory>
#include <thread>

#include <gtest/gtest.h>

namespace velmora::shell::webview2 {
namespace {

// Runs this thread's messages until `done` holds; the posted message is what ends the wait.
template <class Condition>
void pump_until(Condition done) {
  MSG message;
  while (!done() && GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
}

TEST(UiTasks, TaskPostedFromAnotherThreadRunsOnTheWindowsThread) {
  const auto queue = std::make_shared<TaskQueue>();
  const TaskWindow window(GetModuleHandleW(nullptr), queue);
  ASSERT_TRUE(window);

  // Plain variables are enough, as the task that writes them runs on this same thread.
  DWORD ran_on = 0;
  int runs = 0;
  std::thread poster([&queue, &ran_on, &runs] {
    queue->post([&ran_on, &runs] {
      ran_on = GetCurrentThreadId();
      ++runs;
    });
  });
  // After the join the message is already waiting, so the pump below cannot block forever on a
  // task not yet posted.
  poster.join();
  pump_until([&runs] { return runs > 0; });
  EXPECT_EQ(ran_on, GetCurrentThreadId());
  EXPECT_EQ(runs, 1);
}

TEST(UiTasks, TasksRunInTheOrderTheyWerePosted) {
  const auto queue = std::make_shared<TaskQueue>();
  const TaskWindow window(GetModuleHandleW(nullptr), queue);
  std::string order;
  for (const char step : std::string("abc")) queue->post([&order, step] { order += step; });
  pump_until([&order] { return order.size() == 3; });
  EXPECT_EQ(order, "abc");
}

// The shared pointer's count shows whether a task is still held. The first is released when the
// window closes the queue, the second when post turns it away, which leaves only the test's own
// reference.
TEST(UiTasks, AfterTheWindowIsGoneTasksAreDroppedNotKept) {
  const auto queue = std::make_shared<TaskQueue>();
  const auto capture = std::make_shared<int>(0);
  {
    const TaskWindow window(GetModuleHandleW(nullptr), queue);
    queue->post([capture] { ++*capture; });  // queued, never run
  }
  queue->post([capture] { ++*capture; });
  EXPECT_EQ(capture.use_count(), 1);
  // Called directly, since no window is left to receive a message.
  queue->run_pending();
  EXPECT_EQ(*capture, 0);
}

}  // namespace
}  // namespace velmora::shell::webview2
