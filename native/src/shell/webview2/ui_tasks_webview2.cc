/*
 * Carries tasks from any thread to the one that made the window: post queues a task and sends a
 * window message, and the window procedure answers by running what is queued. One mutex guards the
 * queue and its target together, so a task is either queued for a live target or dropped.
 * TaskWindow opens the queue as its last step and closes it as its first.
 */
#include "shell/webview2/ui_tasks_webview2.h"

namespace velmora::shell::webview2 {
namespace {

constexpr UINT kRunTasks = WM_APP + 1;
constexpr wchar_t kTaskClassName[] = L"VelmoraSwitchTasks";

}  // namespace

// The message is posted under the lock, so the window cannot be destroyed between the check and
// the call: the destructor has to get through close first. Tasks posted before open are dropped as
// well.
void TaskQueue::post(std::function<void()> task) const {
  const std::lock_guard lock(mutex_);
  if (target_ == nullptr) return;
  tasks_.push_back(std::move(task));
  PostMessageW(target_, kRunTasks, 0, 0);
}

void TaskQueue::open(HWND target) const {
  const std::lock_guard lock(mutex_);
  target_ = target;
}

// The swap lets tasks run without the lock, so a task may itself post; the new one waits for its
// own message. One message can run several tasks, and the messages left over then find an empty
// queue.
void TaskQueue::run_pending() const {
  std::deque<std::function<void()>> ready;
  {
    const std::lock_guard lock(mutex_);
    ready.swap(tasks_);
  }
  // They run from a window procedure, which no exception may leave; the others still run.
  for (const auto& task : ready) {
    try {
      task();
    } catch (...) {
    }
  }
}

void TaskQueue::close() const {
  // Destroyed after the lock is released: a task's captures may post again as they go.
  std::deque<std::function<void()>> dropped;
  const std::lock_guard lock(mutex_);
  target_ = nullptr;
  dropped.swap(tasks_);
}

// A failure leaves window_ null and the queue unopened, so the caller must test the object before
// relying on it.
TaskWindow::TaskWindow(HINSTANCE instance, std::shared_ptr<const TaskQueue> queue)
    : instance_(instance), queue_(std::move(queue)) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  window_class.lpszClassName = kTaskClassName;
  window_class_ = RegisterClassExW(&window_class);
  if (window_class_ == 0) return;
  window_ = CreateWindowExW(0, kTaskClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                            nullptr);
  if (window_ == nullptr) return;
  // Set before open lets tasks in, because a message that finds no pointer runs nothing. The raw
  // pointer stays valid through queue_, which this object holds.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(queue_.get()));
  queue_->open(window_);
}

// Closing comes first so that nobody posts to a dying window. The window goes before its class,
// which cannot be unregistered while a window uses it.
TaskWindow::~TaskWindow() {
  queue_->close();
  if (window_ != nullptr) DestroyWindow(window_);
  if (window_class_ != 0) UnregisterClassW(kTaskClassName, instance_);
}

LRESULT CALLBACK TaskWindow::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunTasks) {
    if (const auto* queue =
            reinterpret_cast<const TaskQueue*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
      queue->run_pending();
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace velmora::shell::webview2
