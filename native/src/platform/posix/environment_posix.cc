// Environment variables on POSIX: the bytes of the value, when they are valid UTF-8; the
// preferred languages from the locale's variables.

#include <cstdlib>
#include <memory>

#include "base/text.h"
#include "platform/environment.h"

namespace velmora {
namespace {

class PosixEnvironment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    std::string text(value);
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
  }

  std::optional<std::string> windows_folder() const override { return get("SystemRoot"); }

  std::vector<std::string> preferred_languages() const override {
    return posix_preferred_languages(
        [this](std::string_view name) { return get(std::string(name)); });
  }
};

}  // namespace

std::unique_ptr<Environment> make_system_environment() {
  return std::make_unique<PosixEnvironment>();
}

}  // namespace velmora
