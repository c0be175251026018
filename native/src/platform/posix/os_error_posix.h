#pragma once
// The POSIX form of a system failure description: the system's message for an errno value
// with trailing white space removed, one blank, and "(os error N)".

#include <cstring>
#include <string>
#include <type_traits>

namespace velmora::posix {

namespace detail {
// strerror_r comes in two shapes (XSI returns int, GNU returns char*); accept either.
inline const char* message_of(int result, const char* buffer) {
  return result == 0 ? buffer : "";
}
inline const char* message_of(const char* result, const char*) {
  return result;
}
}  // namespace detail

inline std::string describe_os_error(int code) {
  char buffer[256] = {};
  std::string text = detail::message_of(strerror_r(code, buffer, sizeof buffer), buffer);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                           text.back() == '\r')) {
    text.pop_back();
  }
  if (text.empty()) text = "Unknown error " + std::to_string(code);
  return text + " (os error " + std::to_string(code) + ")";
}

}  // namespace velmora::posix
