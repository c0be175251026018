#pragma once

#include <string>
#include <string_view>

#include "base/expected.h"

namespace velmora {

enum class PathStyle { posix, windows };

// Folders and whole files; paths are UTF-8. Failures carry the system's description.
class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual PathStyle path_style() const = 0;
  // Creates the folder and its missing parents; an existing folder is fine, "" does nothing.
  virtual Outcome create_directories(const std::string& path) = 0;
  // Creates or truncates the file, then writes every byte.
  virtual Outcome write_file(const std::string& path, std::string_view bytes) = 0;
};

}  // namespace velmora
