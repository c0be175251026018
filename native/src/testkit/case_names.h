#pragma once

#include <cctype>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace velmora::testkit {

// A test name from a case's description: "utf-16 standard error" gives "Utf16StandardError".
inline std::string case_name(std::string_view what) {
  std::string name;
  bool word_start = true;
  for (const char c : what) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
      word_start = true;
      continue;
    }
    name += word_start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    word_start = false;
  }
  return name;
}

// Names each case of a parameterised test by its `what`.
struct NamedByWhat {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return case_name(info.param.what);
  }
};

}  // namespace velmora::testkit
