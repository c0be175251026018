/*
 * Turns a "#RRGGBB" text into three bytes at compile time, so that a badly written window
 * background stops the build and the program starts with a ready constant.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app_config.h"

namespace velmora::shell {

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

// "#RRGGBB" in either case; nothing for any other form.
constexpr std::optional<Rgb> parse_hex_colour(std::string_view text) {
  // Checked before any digit is read: the loop below reaches index 6, which only a text of seven
  // characters has.
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int bytes[3] = {};
  for (int i = 0; i < 3; ++i) {
    const int high = digit(text[1 + 2 * i]);
    const int low = digit(text[2 + 2 * i]);
    if (high < 0 || low < 0) return std::nullopt;
    // Two digits make at most 15 * 16 + 15 = 255, so the casts below lose nothing; "0F" gives 0 *
    // 16 + 15 = 15.
    bytes[i] = high * 16 + low;
  }
  return Rgb{static_cast<std::uint8_t>(bytes[0]), static_cast<std::uint8_t>(bytes[1]),
             static_cast<std::uint8_t>(bytes[2])};
}

static_assert(parse_hex_colour(app_config::kWindowBackground).has_value(),
              "the window background must be #RRGGBB");

// What the window and its web view show until the page paints.
inline constexpr Rgb kWindowBackground = *parse_hex_colour(app_config::kWindowBackground);

}  // namespace velmora::shell
