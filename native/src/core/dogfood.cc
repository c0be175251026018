/*
 * Finds the dogfood folder, keeps it for the process and writes reports into it.
 * `dogfood_directory_from` takes the folder from the arguments, `dogfood_directory_problem` judges
 * it, and a `DogfoodSlot` holds it behind a mutex for later writes. `dogfood_write` reads the
 * slot, turns the report name into a file name without separators, refuses device names and only
 * then touches the file system. It does not check the folder again, so the check belongs before
 * `fill`.
 */
#include "core/dogfood.h"

#include "base/text.h"
#include "base/unicode.h"

namespace velmora {

void DogfoodSlot::fill(std::string directory) {
  std::lock_guard lock(mutex_);
  directory_ = std::move(directory);
}

// Returns a copy made under the lock, so a later `fill` cannot change the folder in the middle of
// a write.
std::optional<std::string> DogfoodSlot::directory() const {
  std::lock_guard lock(mutex_);
  return directory_;
}

DogfoodSlot& process_dogfood_slot() {
  // Built on first use; the language makes that initialization safe between threads.
  static DogfoodSlot slot;
  return slot;
}

std::optional<std::string> dogfood_directory_from(const std::vector<std::string>& args) {
  std::optional<std::string> directory;
  for (const std::string& arg : args) {
    // "--dogfood=" alone gives an empty string, not nothing, so `dogfood_directory_problem` can
    // still report it.
    if (arg.starts_with(kDogfoodArgument)) directory = arg.substr(kDogfoodArgument.size());
  }
  return directory;
}

bool is_absolute_path(std::string_view path, PathStyle style) {
  if (style == PathStyle::posix) return path.starts_with('/');
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 2 && separator(path[0]) && separator(path[1])) return true;
  // The third character must be a separator: "C:" and "C:reports" depend on the current folder of
  // that drive.
  const bool drive = path.size() >= 3 &&
                     ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive && path[1] == ':' && separator(path[2]);
}

std::optional<std::string> dogfood_directory_problem(std::string_view directory, PathStyle style) {
  if (directory.empty()) {
    return std::string("the dogfood folder is empty: give an absolute path after \"") +
           std::string(kDogfoodArgument) + "\"";
  }
  if (!is_absolute_path(directory, style)) {
    return "the dogfood folder \"" + std::string(directory) + "\" is not an absolute path";
  }
  return std::nullopt;
}

std::string dogfood_file_name(std::string_view name) {
  std::u32string file_name = utf8_to_utf32(name);
  // Works on code points, not bytes, so a two-byte letter is judged as one character: "../Ab"
  // becomes "___ab.json".
  for (char32_t& c : file_name) {
    const bool kept = c == U'-' || unicode::is_alphabetic(c) || unicode::is_numeric(c);
    c = kept ? unicode::to_lower(c) : U'_';
  }
  return utf32_to_utf8(file_name) + ".json";
}

bool is_windows_device_name(std::string_view stem) {
  const std::u32string text = utf8_to_utf32(stem);
  // Windows compares these names in ASCII case only.
  const auto begins_with = [&](std::u32string_view word) {
    // Keeps `text[i]` below within range.
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
      const char32_t c = text[i];
      if ((c >= U'a' && c <= U'z' ? c - U'a' + U'A' : c) != word[i]) return false;
    }
    return true;
  };
  if (text.size() == 3) {
    return begins_with(U"CON") || begins_with(U"PRN") || begins_with(U"AUX") || begins_with(U"NUL");
  }
  if (text.size() == 4 && (begins_with(U"COM") || begins_with(U"LPT"))) {
    const char32_t digit = text[3];
    return (digit >= U'1' && digit <= U'9') || digit == U'\u00B9' || digit == U'\u00B2' ||
           digit == U'\u00B3';
  }
  return false;
}

std::string device_name_text(std::string_view name) {
  return "the report name \"" + std::string(name) + "\" is reserved for a Windows device";
}

std::string join_path(std::string_view directory, std::string_view file_name, PathStyle style) {
  std::string path(directory);
  if (!directory.empty()) {
    const char last = directory.back();
    const bool ends_with_separator = last == '/' || (style == PathStyle::windows && last == '\\');
    // A separator after a bare "C:" would change its meaning from the drive's current folder to
    // its root.
    const bool bare_drive = style == PathStyle::windows && directory.size() == 2 &&
                            directory[1] == ':' &&
                            ((directory[0] >= 'A' && directory[0] <= 'Z') ||
                             (directory[0] >= 'a' && directory[0] <= 'z'));
    if (!ends_with_separator && !bare_drive) path += style == PathStyle::windows ? '\\' : '/';
  }
  path += file_name;
  return path;
}

// Each refusal comes before `create_directories`, so a refused report leaves no folder behind.
Outcome dogfood_write(const DogfoodSlot& slot, FileSystem& files, std::string_view name,
                      std::string_view content) {
  const std::optional<std::string> directory = slot.directory();
  if (!directory) return Failure{std::string(kDogfoodInactive)};

  if (content.size() > kDogfoodContentLimit) return Failure{std::string(kDogfoodTooLarge)};
  // ".json" alone would be a hidden file that no report name can mean.
  if (name.empty()) return Failure{std::string(kDogfoodEmptyName)};
  const std::string file_name = dogfood_file_name(name);
  // Drops the 5 characters of ".json". The mapped name is tested, not the raw one: "NUL " has
  // become "nul_" and passes. `stem` points into `file_name`, which must stay alive and unchanged
  // while it is used.
  const std::string_view stem = std::string_view(file_name).substr(0, file_name.size() - 5);
  // Refused everywhere, so that a report name means the same file on every system.
  if (is_windows_device_name(stem)) return Failure{device_name_text(name)};

  if (auto created = files.create_directories(*directory); !created) return created;
  // Names that map to the same file replace each other: "a b" and "a_b" both write "a_b.json".
  return files.replace_file(join_path(*directory, file_name, files.path_style()), content);
}

}  // namespace velmora
