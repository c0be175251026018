/*
 * Builds the quoted literal byte by byte, escaping quotes, backslashes and control bytes and
 * copying the rest unchanged, so the result is valid UTF-8 only if the input is.
 */
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// A JSON string literal of UTF-8 text, for the Windows test programs' records and logs.
inline std::string json_string(std::string_view text) {
  std::string literal = "\"";
  for (const char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would wrongly pass the
    // control test below.
    const auto code = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        literal += "\\\"";
        break;
      case '\\':
        literal += "\\\\";
        break;
      case '\n':
        literal += "\\n";
        break;
      case '\r':
        literal += "\\r";
        break;
      case '\t':
        literal += "\\t";
        break;
      default:
        if (code < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", code);
          literal += escaped;
        } else {
          literal += c;
        }
    }
  }
  return literal + '"';
}
