#pragma once

#include <string>
#include <utility>
#include <variant>

namespace velmora {

// A failure carries one text: a system description or a message for the user.
struct Failure {
  std::string text;
};

// A value or a failure; the small subset of std::expected that the code needs.
template <class T>
class Expected {
 public:
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Expected(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  const T& value() const& { return std::get<0>(state_); }
  T& value() & { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  const T& operator*() const& { return value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(state_).text; }

 private:
  std::variant<T, Failure> state_;
};

struct Done {};
using Outcome = Expected<Done>;

}  // namespace velmora
