#pragma once
// The Windows form of a system failure description: the system's message for an error code
// with trailing white space and line breaks removed, one blank, and "(os error N)". The one
// FormatMessageW of the program.

#include <windows.h>

#include <string>

#include "base/expected.h"

namespace velmora::win32 {

// The system's message for a code, trailing white space removed; "" when it has none.
std::string system_message(DWORD code);

std::string describe_os_error(DWORD code);

// The description of GetLastError(), read at once.
inline Failure last_error_failure() {
  return Failure{describe_os_error(::GetLastError())};
}
inline Failure os_failure(DWORD code) {
  return Failure{describe_os_error(code)};
}

}  // namespace velmora::win32
