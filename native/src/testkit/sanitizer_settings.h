#pragma once
// The sanitizers' settings of this process, as "NAME=value", for a child that gets an
// environment made from scratch: a sanitized child without them runs on the defaults, without
// the suppressions, and fails where the same run with them passes. GLib's G_SLICE goes too:
// set to always-malloc, its allocator hands memory between threads where a checker sees it.

#include <cstdlib>
#include <string>
#include <vector>

namespace velmora::testkit {

inline std::vector<std::string> sanitizer_settings() {
  std::vector<std::string> settings;
  for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "MSAN_OPTIONS", "TSAN_OPTIONS",
                           "UBSAN_OPTIONS", "G_SLICE"}) {
    if (const char* value = std::getenv(name)) settings.push_back(std::string(name) + "=" + value);
  }
  return settings;
}

}  // namespace velmora::testkit
