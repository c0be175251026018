// Environment variables on POSIX: the bytes of the value, when they are valid UTF-8; the
// preferred languages from the locale's variables.

#include <time.h>

#include <chrono>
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

  // The clock's time now less the time since the start, suspended time included.
  std::optional<std::chrono::system_clock::time_point> started_at() const override {
    timespec now{};
    timespec up{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || ::clock_gettime(CLOCK_BOOTTIME, &up) != 0) {
      return std::nullopt;
    }
    using std::chrono::nanoseconds;
    using std::chrono::seconds;
    const nanoseconds since_epoch = seconds(now.tv_sec) + nanoseconds(now.tv_nsec) -
                                    seconds(up.tv_sec) - nanoseconds(up.tv_nsec);
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
  }
};

}  // namespace

std::unique_ptr<Environment> make_system_environment() {
  return std::make_unique<PosixEnvironment>();
}

}  // namespace velmora
