#include "shell/command_worker.h"

#include <exception>
#include <utility>

namespace velmora::shell {
namespace {

// The dispatcher answers every failure itself; this is for what escapes around it, such as
// running out of memory in the bridge.
Answer answer_of(const std::function<Answer()>& work) {
  try {
    return work();
  } catch (...) {
    return Answer{false, "\"" + std::string(kUnexpectedError) + "\""};
  }
}

}  // namespace

CommandWorker::CommandWorker(std::shared_ptr<const UiThread> ui)
    : ui_(std::move(ui)), thread_([this] { run(); }) {}

CommandWorker::~CommandWorker() {
  close();
  thread_.join();
}

void CommandWorker::submit(std::function<Answer()> work, std::function<void(Answer)> deliver) {
  const std::lock_guard lock(mutex_);
  if (closed_) return;
  calls_.push_back(Call{std::move(work), std::move(deliver)});
  wake_.notify_one();
}

void CommandWorker::close() {
  // Destroyed here, on the calling thread, once the lock is released.
  std::deque<Call> dropped;
  const std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(calls_);
  wake_.notify_one();
}

void CommandWorker::run() {
  for (;;) {
    Call call;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return closed_ || !calls_.empty(); });
      if (calls_.empty()) return;
      call = std::move(calls_.front());
      calls_.pop_front();
    }
    Answer answer = answer_of(call.work);
    call.work = nullptr;
    try {
      ui_->post([deliver = std::move(call.deliver), answer = std::move(answer)]() mutable {
        deliver(std::move(answer));
      });
    } catch (const std::exception&) {
      // Out of memory for the task: this answer is lost, later ones may still go.
    }
  }
}

}  // namespace velmora::shell
