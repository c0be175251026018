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

CommandWorker::CommandWorker(std::shared_ptr<const UiThread> ui, std::size_t max_waiting_bytes)
    : ui_(std::move(ui)), max_waiting_bytes_(max_waiting_bytes), thread_([this] { run(); }) {}

CommandWorker::~CommandWorker() {
  close();
  thread_.join();
}

bool CommandWorker::submit(std::size_t bytes, std::function<Answer()> work,
                           std::function<void(Answer)> deliver) {
  const std::lock_guard lock(mutex_);
  if (closed_) return true;  // the window has gone: nothing is answered any more
  // A lone call may hold more than the bound (one large report); no call joins it then.
  const bool over =
      waiting_bytes_ > max_waiting_bytes_ || bytes > max_waiting_bytes_ - waiting_bytes_;
  if (!calls_.empty() && over) return false;
  calls_.push_back(Call{document_->load(), bytes, std::move(work), std::move(deliver)});
  waiting_bytes_ += bytes;
  wake_.notify_one();
  return true;
}

void CommandWorker::begin_document() {
  // Destroyed here, on the calling thread, once the lock is released.
  std::deque<Call> dropped;
  const std::lock_guard lock(mutex_);
  ++*document_;
  dropped.swap(calls_);
  waiting_bytes_ = 0;
}

std::size_t CommandWorker::waiting_bytes() const {
  const std::lock_guard lock(mutex_);
  return waiting_bytes_;
}

void CommandWorker::close() {
  // Destroyed here, on the calling thread, once the lock is released.
  std::deque<Call> dropped;
  const std::lock_guard lock(mutex_);
  closed_ = true;
  dropped.swap(calls_);
  waiting_bytes_ = 0;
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
      waiting_bytes_ -= call.bytes;
    }
    Answer answer = answer_of(call.work);
    call.work = nullptr;
    try {
      ui_->post([deliver = std::move(call.deliver), answer = std::move(answer),
                 made_by = call.document, current = document_]() mutable {
        if (current->load() == made_by) deliver(std::move(answer));
      });
    } catch (const std::exception&) {
      // Out of memory for the task: this answer is lost, later ones may still go.
    }
  }
}

}  // namespace velmora::shell
