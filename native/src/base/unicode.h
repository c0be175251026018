#pragma once

#include <string>
#include <string_view>

namespace velmora::unicode {

// Property look-ups over generated range tables.
bool is_white_space(char32_t code_point);
bool is_alphabetic(char32_t code_point);
// General categories Nd, Nl and No.
bool is_numeric(char32_t code_point);
// The simple lower-case mapping of UnicodeData.txt: one code point for one, itself when it has
// no lower case.
char32_t to_lower(char32_t code_point);

// The Unicode version the tables were generated from, such as "15.0.0".
std::string_view table_version();

}  // namespace velmora::unicode
