#include "base/text.h"

#include <cstdint>

#include "base/unicode.h"

namespace velmora {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// One step of UTF-8 decoding. On ill-formed input it consumes the maximal subpart (at least
// one byte) and yields nothing, so each subpart turns into exactly one replacement.
struct Step {
  std::size_t length;
  bool well_formed;
  char32_t code_point;
};

Step next_utf8(std::string_view bytes, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  const std::uint8_t lead = byte(at);
  if (lead < 0x80) return {1, true, lead};

  std::size_t needed;
  char32_t value;
  std::uint8_t second_low = 0x80, second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    value = lead & 0x07;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false, 0};
  }

  for (std::size_t i = 1; i <= needed; ++i) {
    if (at + i >= bytes.size()) return {i, false, 0};
    const std::uint8_t next = byte(at + i);
    const std::uint8_t low = i == 1 ? second_low : 0x80;
    const std::uint8_t high = i == 1 ? second_high : 0xBF;
    if (next < low || next > high) return {i, false, 0};
    value = (value << 6) | (next & 0x3F);
  }
  return {needed + 1, true, value};
}

std::string decode_utf16le(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto unit = [&](std::size_t k) {
    return static_cast<char16_t>(static_cast<std::uint8_t>(bytes[2 * k]) |
                                 (static_cast<std::uint8_t>(bytes[2 * k + 1]) << 8));
  };
  const std::size_t count = bytes.size() / 2;
  for (std::size_t k = 0; k < count; ++k) {
    const char16_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < count) {
      const char16_t low = unit(k + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (low - 0xDC00));
        ++k;
        continue;
      }
    }
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : char32_t{u});
  }
  return out;
}

std::string decode_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    const Step step = next_utf8(bytes, at);
    if (step.well_formed) {
      out.append(bytes.substr(at, step.length));
    } else {
      append_utf8(out, kReplacement);
    }
    at += step.length;
  }
  return out;
}

}  // namespace

std::string decode_output(std::string_view bytes) {
  const bool has_zero = bytes.find('\0') != std::string_view::npos;
  if (has_zero && bytes.size() % 2 == 0) return decode_utf16le(bytes);
  return decode_utf8(bytes);
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const Step step = next_utf8(bytes, at);
    if (!step.well_formed) return false;
    at += step.length;
  }
  return true;
}

std::u32string utf8_to_utf32(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const Step step = next_utf8(utf8, at);
    out += step.well_formed ? step.code_point : kReplacement;
    at += step.length;
  }
  return out;
}

std::string utf32_to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) append_utf8(out, c);
  return out;
}

std::string trim_white_space(std::string_view utf8) {
  const std::u32string text = utf8_to_utf32(utf8);
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && unicode::is_white_space(text[first])) ++first;
  while (last > first && unicode::is_white_space(text[last - 1])) --last;
  return utf32_to_utf8(std::u32string_view(text).substr(first, last - first));
}

}  // namespace velmora
