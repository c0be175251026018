#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/language.h"

namespace velmora {

class Environment {
 public:
  virtual ~Environment() = default;

  // The variable as UTF-8; nothing when it is unset or its value is not valid Unicode.
  virtual std::optional<std::string> get(const std::string& name) const = 0;

  // The Windows folder as the system reports it, as UTF-8; never a variable that any process
  // of the user could set. Without Windows, the SystemRoot variable stands in for it.
  virtual std::optional<std::string> windows_folder() const = 0;

  // The languages the user wants the programs they run to speak, most wanted first, as the
  // system names them (de-DE); empty when it names none.
  virtual std::vector<std::string> preferred_languages() const = 0;

  // When the system last started (by the system's clock, in UTC); nothing when it cannot tell.
  virtual std::optional<std::chrono::system_clock::time_point> started_at() const = 0;
};

// The language of a run: VELMORA_LANGUAGE, else the user's preferred languages, by
// choose_language's rule. The program chooses once, at start, and keeps to it.
inline std::string_view chosen_language(const Environment& environment) {
  return choose_language(environment.get(std::string(kLanguageVariable)).value_or(""),
                         environment.preferred_languages());
}

}  // namespace velmora
