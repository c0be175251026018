#include "base/unicode.h"

#include <gtest/gtest.h>

namespace velmora::unicode {
namespace {

TEST(UnicodeTables, WhiteSpace) {
  for (char32_t c : {U' ', U'\t', U'\r', U'\n', U'\u00A0', U'\u3000', U'\u2028', U'\u0085'}) {
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'a', U'_', U'\0', U'\u200B', U'\uFEFF'}) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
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
  for (char32_t c : {U'_', U'-', U'.', U'/', U' ', U'\u00A0', U'\U0010FFFF'}) {
    EXPECT_FALSE(is_alphabetic(c) || is_numeric(c)) << std::hex << static_cast<unsigned>(c);
  }
  EXPECT_FALSE(is_alphabetic(U'0'));
  EXPECT_FALSE(table_version().empty());
}

}  // namespace
}  // namespace velmora::unicode
