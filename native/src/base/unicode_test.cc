/*
 * Spot-checks the Unicode look-ups with code points chosen where a generated range table is easily
 * wrong: look-alikes that lack a property, ranges where only every other letter maps, and values
 * beyond ASCII. Each test is a loop over literals, and a failure names the code point in hex.
 */
#include "base/unicode.h"

#include <utility>

#include <gtest/gtest.h>

namespace velmora::unicode {
namespace {

TEST(UnicodeTables, WhiteSpace) {
  for (char32_t c : {U' ', U'\t', U'\r', U'\n', U'\u00A0', U'\u3000', U'\u2028', U'\u0085'}) {
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  // U+200B and U+FEFF are invisible but do not have the White_Space property.
  for (char32_t c : {U'a', U'_', U'\0', U'\u200B', U'\uFEFF'}) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(UnicodeTables, SimpleLowerCase) {
  // U+0130 gives a plain i here because the simple mapping yields one code point; the full mapping
  // would add a combining dot.
  const std::pair<char32_t, char32_t> cases[] = {
      {U'A', U'a'},
      {U'Z', U'z'},
      {U'a', U'a'},
      {U'0', U'0'},
      {U'_', U'_'},
      {U'\u00D6', U'\u00F6'},  // Ö
      {U'\u00DE', U'\u00FE'},
      {U'\u00D7', U'\u00D7'},  // × between letters
      {U'\u0100', U'\u0101'},
      {U'\u0101', U'\u0101'},
      {U'\u012E', U'\u012F'},  // every other one
      {U'\u0130', U'i'},
      {U'\u0178', U'\u00FF'},  // İ, Ÿ
      {U'\u01C5', U'\u01C6'},  // title case ǅ
      {U'\u03A3', U'\u03C3'},
      {U'\u03C2', U'\u03C2'},  // Σ, final ς
      {U'\u0414', U'\u0434'},
      {U'\u1E9E', U'\u00DF'},  // Д, ẞ
      {U'\u212A', U'k'},
      {U'\u2160', U'\u2170'},  // Kelvin, Ⅰ
      {U'\U00010400', U'\U00010428'},
      {U'\u4E2D', U'\u4E2D'},  // Deseret, 中
  };
  for (const auto& [upper, lower] : cases) {
    EXPECT_EQ(static_cast<unsigned>(to_lower(upper)), static_cast<unsigned>(lower))
        << std::hex << static_cast<unsigned>(upper);
  }
}

TEST(UnicodeTables, AlphabeticAndNumeric) {
  for (char32_t c : {U'a', U'Z', U'\u00DF', U'\u00F6', U'\u4E2D', U'\u0416'}) {
    EXPECT_TRUE(is_alphabetic(c)) << std::hex << static_cast<unsigned>(c);
  }
  // U+0660 Arabic-Indic zero is Nd, U+2167 Roman numeral eight is Nl, U+00BD one half is No.
  for (char32_t c : {U'0', U'9', U'\u0660', U'\u2167', U'\u00BD'}) {
    EXPECT_TRUE(is_numeric(c)) << std::hex << static_cast<unsigned>(c);
  }
  // U+10FFFF is the highest code point, beyond the last alphabetic or numeric range, so the
  // look-up has to cope with running off the end.
  for (char32_t c : {U'_', U'-', U'.', U'/', U' ', U'\u00A0', U'\U0010FFFF'}) {
    EXPECT_FALSE(is_alphabetic(c) || is_numeric(c)) << std::hex << static_cast<unsigned>(c);
  }
  EXPECT_FALSE(is_alphabetic(U'0'));
  EXPECT_FALSE(table_version().empty());
}

}  // namespace
}  // namespace velmora::unicode
