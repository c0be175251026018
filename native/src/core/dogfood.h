#pragma once

#include <cstddef>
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
inline constexpr std::string_view kDogfoodTooLarge = "the report is larger than 16 MiB";
inline constexpr std::string_view kDogfoodEmptyName = "the report name is empty";
// Far above any probe report, which is a few kilobytes.
inline constexpr std::size_t kDogfoodContentLimit = 16 * 1024 * 1024;

// The last "--dogfood=DIR" argument decides; every other argument is ignored.
std::optional<std::string> dogfood_directory_from(const std::vector<std::string>& args);

// A path that names one place whatever the current folder is: "C:\..." or "\\server\share"
// (and the "\\?\" forms) on Windows, "/..." elsewhere.
bool is_absolute_path(std::string_view path, PathStyle style);

// Why the dogfood folder cannot be used, or nothing: an empty or relative one would put the
// reports wherever the program happened to be started.
std::optional<std::string> dogfood_directory_problem(std::string_view directory, PathStyle style);

// One character of the file name per character of the name: letters and digits stay, in lower
// case (Unicode's simple mapping), and so does "-"; everything else becomes "_"; ".json" is
// appended. Letter case is folded so that a name means one file on every system, also where
// file names tell "Probe" from "probe". Input must be valid UTF-8.
std::string dogfood_file_name(std::string_view name);

// True for the names that Windows gives to devices in every folder, in any case: CON, PRN, AUX,
// NUL, and COM or LPT with a digit 1 to 9 or a superscript one, two or three. A file name
// whose part before the first dot is one of them opens the device ("NUL.json" is NUL), and
// the file name rule leaves no dot, blank or colon of its own in that part, so the whole
// stem before ".json" is what decides.
bool is_windows_device_name(std::string_view stem);

// `the report name "NAME" is reserved for a Windows device`
std::string device_name_text(std::string_view name);

// Joins a folder and a file name without leaving the folder; Windows paths take a backslash
// unless the folder is empty, ends with a separator or is a bare drive such as "C:".
std::string join_path(std::string_view directory, std::string_view file_name, PathStyle style);

Outcome dogfood_write(const DogfoodSlot& slot, FileSystem& files, std::string_view name,
                      std::string_view content);

}  // namespace velmora
