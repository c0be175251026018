/*
 * Converts strings between UTF-16 and UTF-8 with two Win32 calls per direction, one to measure and
 * one to fill.
 */
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>

// UTF-16 and UTF-8, for the Windows test programs that print, log or echo what they see.
inline std::string utf8(std::wstring_view text) {
  // The API rejects a source length of zero, so empty text returns early.
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

inline std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // Sized in UTF-16 units, so a four-byte UTF-8 character takes 2.
  std::wstring chars(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), chars.data(), size);
  return chars;
}
