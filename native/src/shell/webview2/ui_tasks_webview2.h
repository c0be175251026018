#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include <windows.h>

#include "shell/shell.h"

namespace velmora::shell::webview2 {

// Work handed to the UI thread from any thread. The queue may outlive the event loop (a copy
// of the application handle on another thread); whatever arrives after that is dropped.
class TaskQueue final : public UiThread {
 public:
  void post(std::function<void()> task) const override;

  void open(HWND target) const;
  void run_pending() const;
  // Drops what is queued; later posts are dropped at once.
  void close() const;

 private:
  mutable std::mutex mutex_;
  mutable HWND target_ = nullptr;
  mutable std::deque<std::function<void()>> tasks_;
};

// A message-only window that runs the queue's tasks on the thread that created it. Window
// messages, unlike thread messages, also arrive while a modal loop (moving the window) runs.
class TaskWindow {
 public:
  TaskWindow(HINSTANCE instance, std::shared_ptr<const TaskQueue> queue);
  ~TaskWindow();
  TaskWindow(const TaskWindow&) = delete;
  TaskWindow& operator=(const TaskWindow&) = delete;

  explicit operator bool() const { return window_ != nullptr; }

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  HINSTANCE instance_;
  std::shared_ptr<const TaskQueue> queue_;
  ATOM window_class_ = 0;
  HWND window_ = nullptr;
};

}  // namespace velmora::shell::webview2
