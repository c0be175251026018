#include "core/dogfood.h"

#include "base/text.h"
#include "base/unicode.h"

namespace velmora {

void DogfoodSlot::fill(std::string directory) {
  std::lock_guard lock(mutex_);
  directory_ = std::move(directory);
}

std::optional<std::string> DogfoodSlot::directory() const {
  std::lock_guard lock(mutex_);
  return directory_;
}

DogfoodSlot& process_dogfood_slot() {
  static DogfoodSlot slot;
  return slot;
}

std::optional<std::string> dogfood_directory_from(const std::vector<std::string>& args) {
  std::optional<std::string> directory;
  for (const std::string& arg : args) {
    if (arg.starts_with(kDogfoodArgument)) directory = arg.substr(kDogfoodArgument.size());
  }
  return directory;
}

std::string dogfood_file_name(std::string_view name) {
  std::u32string file_name = utf8_to_utf32(name);
  for (char32_t& c : file_name) {
    const bool kept = c == U'-' || unicode::is_alphabetic(c) || unicode::is_numeric(c);
    if (!kept) c = U'_';
  }
  return utf32_to_utf8(file_name) + ".json";
}

std::string join_path(std::string_view directory, std::string_view file_name, PathStyle style) {
  std::string path(directory);
  if (!directory.empty()) {
    const char last = directory.back();
    const bool ends_with_separator = last == '/' || (style == PathStyle::windows && last == '\\');
    const bool bare_drive = style == PathStyle::windows && directory.size() == 2 &&
                            directory[1] == ':' &&
                            ((directory[0] >= 'A' && directory[0] <= 'Z') ||
                             (directory[0] >= 'a' && directory[0] <= 'z'));
    if (!ends_with_separator && !bare_drive) path += style == PathStyle::windows ? '\\' : '/';
  }
  path += file_name;
  return path;
}

Outcome dogfood_write(const DogfoodSlot& slot, FileSystem& files, std::string_view name,
                      std::string_view content) {
  const std::optional<std::string> directory = slot.directory();
  if (!directory) return Failure{std::string(kDogfoodInactive)};

  if (auto created = files.create_directories(*directory); !created) return created;
  const std::string path = join_path(*directory, dogfood_file_name(name), files.path_style());
  return files.write_file(path, content);
}

}  // namespace velmora
