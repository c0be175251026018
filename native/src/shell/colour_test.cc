/*
 * Checks which texts the hex parser takes and refuses, and which bytes the configured background
 * comes to.
 */
#include "shell/colour.h"

#include <gtest/gtest.h>

namespace velmora::shell {
namespace {

TEST(Colour, HexColoursParseAndOtherFormsDoNot) {
  const struct {
    const char* text;
    std::optional<Rgb> colour;
  } cases[] = {
      {"#0B0F14", Rgb{11, 15, 20}}, {"#0b0f14", Rgb{11, 15, 20}}, {"#FFffFF", Rgb{255, 255, 255}},
      {"#000000", Rgb{0, 0, 0}},    {"0B0F14", std::nullopt},     {"#0B0F1", std::nullopt},
      {"#0B0F145", std::nullopt},   {"#0G0F14", std::nullopt},    {"", std::nullopt},
  };
  for (const auto& test : cases) EXPECT_EQ(parse_hex_colour(test.text), test.colour) << test.text;
}

// The bytes are written out here, so a change of the configured background fails this test until
// they are changed too.
TEST(Colour, TheWindowShowsTheConfiguredBackground) {
  EXPECT_EQ(kWindowBackground, (Rgb{0x0B, 0x0F, 0x14}));
}

}  // namespace
}  // namespace velmora::shell
