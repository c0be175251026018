// decode_output takes whatever a child process wrote.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "check.h"
#include "base/text.h"
#include "utf8_reference.h"

namespace {

// UTF-16LE read unit by unit, each unpaired surrogate replaced.
std::string reference_utf16le(std::string_view bytes) {
  std::string out;
  const std::size_t units = bytes.size() / 2;
  const auto unit = [&](std::size_t k) -> char32_t {
    return static_cast<std::uint8_t>(bytes[2 * k]) |
           (static_cast<char32_t>(static_cast<std::uint8_t>(bytes[2 * k + 1])) << 8);
  };
  for (std::size_t k = 0; k < units; ++k) {
    const char32_t u = unit(k);
    const bool high = u >= 0xD800 && u < 0xDC00;
    const bool low = u >= 0xDC00 && u < 0xE000;
    if (high && k + 1 < units && unit(k + 1) >= 0xDC00 && unit(k + 1) < 0xE000) {
      velmora::fuzz::append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(k + 1) - 0xDC00));
      ++k;
    } else {
      velmora::fuzz::append_utf8(out, high || low ? 0xFFFD : u);
    }
  }
  return out;
}

// Every proper prefix of the UTF-8 form of every scalar value, built from the encoder alone.
const std::unordered_set<std::string>& valid_prefixes() {
  static const std::unordered_set<std::string> prefixes = [] {
    std::unordered_set<std::string> all;
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
      if (c >= 0xD800 && c <= 0xDFFF) continue;
      std::string form;
      velmora::fuzz::append_utf8(form, c);
      for (std::size_t length = 1; length < form.size(); ++length)
        all.insert(form.substr(0, length));
    }
    return all;
  }();
  return prefixes;
}

// UTF-8 by the definition of a maximal subpart: where no well-formed character starts, the
// longest run of bytes that could still begin one (at least one byte) becomes one U+FFFD.
std::string reference_utf8(std::string_view bytes) {
  std::string out;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t whole = 0;
    for (std::size_t length = 1; length <= 4 && at + length <= bytes.size() && whole == 0;
         ++length) {
      const auto one = velmora::fuzz::strict_utf8(bytes.substr(at, length));
      if (one && one->size() == 1) whole = length;
    }
    if (whole != 0) {
      out.append(bytes.substr(at, whole));
      at += whole;
      continue;
    }
    std::size_t subpart = 1;
    for (std::size_t length = 3; length >= 2; --length) {
      if (at + length <= bytes.size() &&
          valid_prefixes().contains(std::string(bytes.substr(at, length)))) {
        subpart = length;
        break;
      }
    }
    velmora::fuzz::append_utf8(out, 0xFFFD);
    at += subpart;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  valid_prefixes();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string text = velmora::decode_output(bytes);

  const auto decoded = velmora::fuzz::strict_utf8(text);
  FUZZ_CHECK(decoded.has_value());
  FUZZ_CHECK(velmora::is_valid_utf8(text));

  const bool utf16 = size % 2 == 0 && bytes.find('\0') != std::string_view::npos;
  if (utf16) {
    FUZZ_CHECK(text == reference_utf16le(bytes));
  } else {
    // Well-formed UTF-8 passes through untouched.
    if (velmora::fuzz::strict_utf8(bytes)) FUZZ_CHECK(text == bytes);
    FUZZ_CHECK(text == reference_utf8(bytes));
  }
  return 0;
}
