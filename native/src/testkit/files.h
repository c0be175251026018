#pragma once

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace velmora::testkit {

// A whole file's bytes, or nothing when it cannot be opened.
inline std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace velmora::testkit
