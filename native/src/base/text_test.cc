/*
 * Pins down how child output becomes UTF-8 and how the UTF-8 helpers behave at their edges. One
 * table drives decode_output through the choice between UTF-16LE and UTF-8 and through the count
 * of replacement characters for ill-formed input. Plain tests cover validation, the round trip
 * through UTF-32 and trimming. The tests share no changing state, so their order does not matter.
 */
#include "base/text.h"
#include "testkit/case_names.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using namespace std::string_literals;

// The fields are std::string so that cases with the s suffix keep their zero bytes; a plain
// literal would end at its first one.
struct DecodeCase {
  const char* what;
  std::string bytes;
  std::string text;
};

class DecodeOutput : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeOutput, DecodesToUtf8) {
  EXPECT_EQ(decode_output(GetParam().bytes), GetParam().text) << GetParam().what;
}

// U+FFFD in UTF-8. Repeating it counts the ill-formed pieces: E0 80 AF expects three, since 80
// cannot follow E0, but E2 82 at the end expects one, a sequence cut short.
const std::string kReplacement = "\xEF\xBF\xBD";

// Literals are split where a hex escape would swallow the next character: \xD8 directly before b
// would read as \xD8b.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeOutput,
    ::testing::Values(
        DecodeCase{"empty", "", ""},
        DecodeCase{"utf16le name and CR LF", "v\0e\0l\0m\0o\0r\0a\0\r\0\n\0"s, "velmora\r\n"},
        DecodeCase{"same text in utf8", "velmora\r\n", "velmora\r\n"},
        DecodeCase{"utf16le beyond ASCII", "\xDF\0\xF6\0"s, "\xC3\x9F\xC3\xB6"},
        DecodeCase{"utf16le surrogate pair", "\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},
        DecodeCase{"odd length keeps zero bytes as U+0000", "a\0b"s, "a\0b"s},
        DecodeCase{"lone high surrogate between units",
                   "a\0\x00\xD8"
                   "b\0"s,
                   "a" + kReplacement + "b"},
        DecodeCase{"lone low surrogate",
                   "\x00\xDC"
                   "c\0"s,
                   kReplacement + "c"},
        DecodeCase{"high surrogate at the end", "c\0\x00\xD8"s, "c" + kReplacement},
        DecodeCase{"byte order mark is kept",
                   "\xFF\xFE"
                   "a\0"s,
                   "\xEF\xBB\xBF"
                   "a"},
        DecodeCase{"overlong slash is two subparts", "\xC0\xAF", kReplacement + kReplacement},
        DecodeCase{"overlong three byte form", "\xE0\x80\xAF",
                   kReplacement + kReplacement + kReplacement},
        DecodeCase{"truncated three byte sequence is one subpart", "a\xE2\x82", "a" + kReplacement},
        DecodeCase{"truncated four byte then ASCII",
                   "\xF0\x9F\x98"
                   "z",
                   kReplacement + "z"},
        DecodeCase{"encoded surrogate", "\xED\xA0\x80", kReplacement + kReplacement + kReplacement},
        DecodeCase{"above U+10FFFF", "\xF4\x90\x80\x80",
                   kReplacement + kReplacement + kReplacement + kReplacement},
        DecodeCase{"stray continuation bytes", "\x80\x80", kReplacement + kReplacement},
        DecodeCase{"invalid lead bytes",
                   "\xFE\xFF"
                   "a",
                   kReplacement + kReplacement + "a"},
        DecodeCase{"valid multi-byte text",
                   "Gr\xC3\xB6\xC3\x9F"
                   "e \xE2\x80\xA6",
                   "Gr\xC3\xB6\xC3\x9F"
                   "e \xE2\x80\xA6"}),
    velmora::testkit::NamedByWhat());

TEST(Utf8, ValidityAndRoundTrip) {
  EXPECT_TRUE(
      is_valid_utf8("Gr\xC3\xB6\xC3\x9F"
                    "e"));
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_FALSE(is_valid_utf8("\xC3"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));
  // One character of each encoded length, from one byte to four.
  const std::string text = "a\xC3\xB6\xE2\x80\xA6\xF0\x9F\x98\x80";
  EXPECT_EQ(utf8_to_utf32(text), U"a\u00F6\u2026\U0001F600");
  EXPECT_EQ(utf32_to_utf8(utf8_to_utf32(text)), text);
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim_white_space(" \t\r\n\xC2\xA0\xE3\x80\x80velmora a\xE3\x80\x80\n"), "velmora a");
  EXPECT_EQ(trim_white_space("\xE2\x80\x8B"
                             "x"),
            "\xE2\x80\x8B"
            "x");  // zero width space is not
  EXPECT_EQ(trim_white_space(" \n "), "");
  // U+0000 is not White_Space, so the zero bytes at the ends shield the blank beside them.
  EXPECT_EQ(trim_white_space(std::string("\0 x\0"s)), std::string("\0 x\0"s));
}

}  // namespace
}  // namespace velmora
