#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace velmora {

// A point in time after which a wait gives up, or none at all.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Deadline(std::optional<std::chrono::milliseconds> limit) {
    if (limit) at_ = Clock::now() + *limit;
  }

  // `most` from now, or this deadline where it comes sooner.
  Deadline capped(std::chrono::milliseconds most) const {
    Deadline sooner(most);
    if (at_ && *at_ < *sooner.at_) sooner.at_ = at_;
    return sooner;
  }

  bool bounded() const { return at_.has_value(); }
  bool expired() const { return at_ && Clock::now() >= *at_; }

  // The time left, never below zero; the longest duration when unbounded.
  Clock::duration left() const {
    return at_ ? std::max(*at_ - Clock::now(), Clock::duration::zero()) : Clock::duration::max();
  }

  // The milliseconds left rounded up, capped at `cap`, for a wait call that takes whole
  // milliseconds; `unbounded` when there is no deadline.
  template <class Count>
  Count wait_ms(Count unbounded, Count cap) const {
    if (!at_) return unbounded;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left()).count();
    return static_cast<Count>(std::min<long long>(ms, static_cast<long long>(cap)));
  }

 private:
  std::optional<Clock::time_point> at_;
};

}  // namespace velmora
