#pragma once

#include <string>
#include <string_view>

namespace velmora {

// Captured child output to UTF-8: UTF-16LE when the bytes hold a zero byte and their
// count is even, else UTF-8. Ill-formed input becomes U+FFFD, one per maximal
// ill-formed subsequence (or per unpaired surrogate); nothing else is changed.
std::string decode_output(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Decodes well-formed UTF-8; callers pass only text that has been through decode_output
// or validation.
std::u32string utf8_to_utf32(std::string_view utf8);
std::string utf32_to_utf8(std::u32string_view text);

// Removes Unicode White_Space at both ends of UTF-8 text.
std::string trim_white_space(std::string_view utf8);

}  // namespace velmora
