#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <utility>

namespace velmora {

// Tells work that waits on other threads that the program is closing: once stopped, for good.
// A waiting thread subscribes a waker that breaks its wait; the waker runs at most once, on the
// stopping thread, and never after its subscription has gone, so it may touch what the waiting
// side owns for as long as the subscription lives.
class StopSignal {
 public:
  class Subscription {
   public:
    Subscription(Subscription&& other) noexcept
        : signal_(std::exchange(other.signal_, nullptr)), entry_(other.entry_) {}
    Subscription& operator=(Subscription&&) = delete;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() {
      if (signal_ == nullptr) return;
      const std::lock_guard lock(signal_->mutex_);
      signal_->wakers_.erase(entry_);
    }

   private:
    friend class StopSignal;
    using Entry = std::list<std::function<void()>>::iterator;
    Subscription(StopSignal& signal, Entry entry) : signal_(&signal), entry_(entry) {}

    StopSignal* signal_;
    Entry entry_;
  };

  StopSignal() = default;
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  // Nothing once stopped: whoever asks should not start what it was about to.
  std::optional<Subscription> subscribe(std::function<void()> wake) {
    const std::lock_guard lock(mutex_);
    if (stopped_) return std::nullopt;
    wakers_.push_front(std::move(wake));
    return Subscription(*this, wakers_.begin());
  }

  void stop() {
    const std::lock_guard lock(mutex_);
    if (std::exchange(stopped_, true)) return;
    for (const auto& wake : wakers_) wake();
  }

  bool stopped() const {
    const std::lock_guard lock(mutex_);
    return stopped_;
  }

 private:
  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::list<std::function<void()>> wakers_;
};

}  // namespace velmora
