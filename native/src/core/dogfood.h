#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.h"
#include "platform/files.h"

namespace velmora {

// The folder that dogfood reports go to; empty until dogfood mode starts.
class DogfoodSlot {
 public:
  void fill(std::string directory);
  std::optional<std::string> directory() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> directory_;
};

// The process's one slot; tests make their own.
DogfoodSlot& process_dogfood_slot();

inline constexpr std::string_view kDogfoodArgument = "--dogfood=";
inline constexpr std::string_view kDogfoodInactive = "dogfood mode is not active";

// The last "--dogfood=DIR" argument decides; every other argument is ignored.
std::optional<std::string> dogfood_directory_from(const std::vector<std::string>& args);

// One character of the file name per character of the name: letters, digits and "-" stay,
// everything else becomes "_"; ".json" is appended. Input must be valid UTF-8.
std::string dogfood_file_name(std::string_view name);

// Joins a folder and a file name without leaving the folder; Windows paths take a backslash
// unless the folder is empty, ends with a separator or is a bare drive such as "C:".
std::string join_path(std::string_view directory, std::string_view file_name, PathStyle style);

Outcome dogfood_write(const DogfoodSlot& slot, FileSystem& files, std::string_view name,
                      std::string_view content);

}  // namespace velmora
