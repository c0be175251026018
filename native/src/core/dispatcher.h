#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/dogfood.h"
#include "platform/platform.h"

namespace velmora {

// One answer per call: the success value as JSON, or the failure text as a JSON string.
struct Answer {
  bool success = false;
  std::string json;
};

// Routes a page call to its command. Holds no state between calls.
class Dispatcher {
 public:
  Dispatcher(Platform platform, const DogfoodSlot& dogfood)
      : platform_(platform), dogfood_(dogfood) {}

  // Nothing when the name is not a command; the caller then answers with unknown_command_text.
  // `args` is the argument object, or null when the call carried none. Never throws: an
  // exception out of a command (running out of memory, say) becomes its failure answer, so
  // that the program goes on answering later calls.
  std::optional<Answer> dispatch(std::string_view command, const nlohmann::json& args) const;

 private:
  std::optional<Answer> route(std::string_view command, const nlohmann::json& args) const;

  Platform platform_;
  const DogfoodSlot& dogfood_;
};

// The failure answers of a command that threw, after "NAME: ".
inline constexpr const char* kOutOfMemory = "not enough memory to finish the command";
inline constexpr const char* kUnexpectedError = "the command stopped on an unexpected error";

// `unknown command "NAME"`, the name cut to its first 64 characters and "…" when longer: the
// page could send a name of any size, and the answer need not echo it all.
inline constexpr std::size_t kUnknownNameShown = 64;
std::string unknown_command_text(std::string_view name);

// A failure answer holding `text` as a JSON string.
Answer failure_answer(std::string_view text);

}  // namespace velmora
