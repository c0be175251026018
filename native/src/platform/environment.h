#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace velmora {

class Environment {
 public:
  virtual ~Environment() = default;

  // The variable as UTF-8; nothing when it is unset or its value is not valid Unicode.
  virtual std::optional<std::string> get(const std::string& name) const = 0;

  // The Windows folder as the system reports it, as UTF-8; never a variable that any process
  // of the user could set. Without Windows, the SystemRoot variable stands in for it.
  virtual std::optional<std::string> windows_folder() const = 0;

  // When the system last started (by the system's clock, in UTC); nothing when it cannot tell.
  virtual std::optional<std::chrono::system_clock::time_point> started_at() const = 0;
};

}  // namespace velmora
