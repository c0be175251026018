#pragma once

#include <string>
#include <string_view>

namespace velmora::testkit {

// The UTF-16LE bytes of Latin-1 text, as wsl.exe and PowerShell write them.
inline std::string utf16le(std::string_view latin1) {
  std::string out;
  for (char c : latin1) {
    out += c;
    out += '\0';
  }
  return out;
}

}  // namespace velmora::testkit
