#pragma once

#include <optional>
#include <string>

namespace velmora {

class Environment {
 public:
  virtual ~Environment() = default;

  // The variable as UTF-8; nothing when it is unset or its value is not valid Unicode.
  virtual std::optional<std::string> get(const std::string& name) const = 0;
};

}  // namespace velmora
