/*
 * Tells whether a one-time boot choice is still waiting, by comparing the time in the script's
 * record with the system's last start. The record's fields are checked before use, and each doubt
 * ends in the default BootChoice, which is not pending. The result is then written as JSON.
 */
#include "core/boot_choice.h"

#include <chrono>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/restart.h"

namespace velmora {
namespace {

// The script's time stamp, "yyyy-MM-ddTHH:mm:ssZ" in UTC, and nothing else.
std::optional<std::chrono::sys_seconds> parse_utc(std::string_view text) {
  // The exact length also keeps the indexing below within the text.
  if (text.size() != 20) return std::nullopt;
  constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:ddZ";
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    const char c = text[i];
    if (kShape[i] == 'd' ? (c < '0' || c > '9') : c != kShape[i]) return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t digits) {
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const std::chrono::year_month_day day{std::chrono::year(number(0, 4)),
                                        std::chrono::month(static_cast<unsigned>(number(5, 2))),
                                        std::chrono::day(static_cast<unsigned>(number(8, 2)))};
  const int hours = number(11, 2);
  const int minutes = number(14, 2);
  const int seconds = number(17, 2);
  // The shape allows digits that make no date or time: day.ok() refuses February 30, and a leap
  // second written as 60 is refused too.
  if (!day.ok() || hours > 23 || minutes > 59 || seconds > 59) return std::nullopt;
  return std::chrono::sys_days(day) + std::chrono::hours(hours) + std::chrono::minutes(minutes) +
         std::chrono::seconds(seconds);
}

}  // namespace

BootChoice boot_choice(const Platform& platform) {
  const auto folder = boot_switch_folder(platform);
  if (!folder) return {};
  const auto record = read_left_by_script(platform, *folder, kBootChoiceFileName);
  // The types are checked first because get<std::string> throws on a value that is not a string.
  if (!record || !record->contains("set") || !(*record)["set"].is_string() ||
      !record->contains("entry") || !(*record)["entry"].is_string()) {
    return {};
  }
  const auto set = parse_utc((*record)["set"].get<std::string>());
  // A start at 12:00:05.7 counts as 12:00:05, so a record of 12:00:05 is used up and one of
  // 12:00:06 is pending.
  const auto started = platform.environment.started_at();
  // Set before the last start: the firmware has used it up since. Compared in seconds: the
  // clock's own unit spans a few centuries only, and any four-digit year may be written.
  if (!set || !started || *set <= std::chrono::floor<std::chrono::seconds>(*started)) return {};
  return BootChoice{true, (*record)["entry"].get<std::string>()};
}

std::string to_json(const BootChoice& choice) {
  nlohmann::ordered_json value{{"pending", choice.pending}};
  if (choice.pending) value["entry"] = choice.entry;
  // With the replace handler, an entry holding invalid UTF-8 gets replacement characters; the
  // default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace velmora
