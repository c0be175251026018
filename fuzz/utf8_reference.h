#pragma once
// An independent strict UTF-8 reader for checking the program's text code: written from the
// table of well-formed byte sequences rather than shared with it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::fuzz {

// The code points of well-formed UTF-8, or nothing.
inline std::optional<std::u32string> strict_utf8(std::string_view bytes) {
  std::u32string out;
  std::size_t i = 0;
  const auto at = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  while (i < bytes.size()) {
    const std::uint8_t b = at(i);
    std::size_t length;
    char32_t c;
    if (b < 0x80) {
      length = 1, c = b;
    } else if ((b & 0xE0) == 0xC0) {
      length = 2, c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      length = 3, c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      length = 4, c = b & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + length > bytes.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      if ((at(i + k) & 0xC0) != 0x80) return std::nullopt;
      c = (c << 6) | (at(i + k) & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kSmallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
    out += c;
    i += length;
  }
  return out;
}

inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
    return;
  }
  char buffer[4];
  int n = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  for (int k = n - 1; k > 0; --k) {
    buffer[k] = static_cast<char>(0x80 | (c & 0x3F));
    c >>= 6;
  }
  static constexpr unsigned char kLead[] = {0, 0, 0xC0, 0xE0, 0xF0};
  buffer[0] = static_cast<char>(kLead[n] | c);
  out.append(buffer, static_cast<std::size_t>(n));
}

}  // namespace velmora::fuzz
