/*
 * Converts between UTF-8 and UTF-16 by way of whole code points. Towards UTF-16 the bytes are
 * checked first, and points above 0xFFFF are split into surrogate pairs. On the way back
 * code_points joins the pairs, and its second argument decides whether an unpaired surrogate
 * refuses the text or is replaced.
 */
#include "platform/win32/wide_win32.h"

#include "base/text.h"

namespace velmora::win32 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// Code points of UTF-16 text; an unpaired surrogate gives `unpaired` or, when that is
// nothing, ends the decoding with nothing.
std::optional<std::u32string> code_points(std::wstring_view utf16,
                                          std::optional<char32_t> unpaired) {
  std::u32string text;
  text.reserve(utf16.size());
  for (std::size_t at = 0; at < utf16.size(); ++at) {
    const char32_t unit = static_cast<char16_t>(utf16[at]);
    if (is_high_surrogate(unit) && at + 1 < utf16.size() &&
        is_low_surrogate(static_cast<char16_t>(utf16[at + 1]))) {
      const char32_t low = static_cast<char16_t>(utf16[++at]);
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      text += 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      if (!unpaired) return std::nullopt;
      text += *unpaired;
    } else {
      text += unit;
    }
  }
  return text;
}

}  // namespace

std::optional<std::wstring> to_wide(std::string_view utf8) {
  if (!is_valid_utf8(utf8)) return std::nullopt;
  std::wstring wide;
  // Enough without growing: no code point takes more UTF-16 units than UTF-8 bytes.
  wide.reserve(utf8.size());
  for (const char32_t point : utf8_to_utf32(utf8)) {
    if (point < 0x10000) {
      wide += static_cast<wchar_t>(point);
    } else {
      const char32_t offset = point - 0x10000;
      wide += static_cast<wchar_t>(0xD800 + (offset >> 10));
      wide += static_cast<wchar_t>(0xDC00 + (offset & 0x3FF));
    }
  }
  return wide;
}

std::optional<std::string> to_utf8(std::wstring_view utf16) {
  const auto points = code_points(utf16, std::nullopt);
  if (!points) return std::nullopt;
  return utf32_to_utf8(*points);
}

std::string to_utf8_lossy(std::wstring_view utf16) {
  // Needs no check before the dereference: code_points returns nothing only when it was given no
  // replacement.
  return utf32_to_utf8(*code_points(utf16, kReplacement));
}

}  // namespace velmora::win32
