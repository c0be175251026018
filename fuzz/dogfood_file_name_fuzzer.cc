// dogfood_file_name takes the report name that the page sends; join_path puts it in the folder;
// dogfood_write refuses the names of Windows devices.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "base/unicode.h"
#include "check.h"
#include "core/dogfood.h"
#include "testkit/fake_platform.h"
#include "utf8_reference.h"

namespace {

// The device names spelled out one by one, in upper case.
const std::set<std::string>& device_names() {
  static const std::set<std::string> names = [] {
    std::set<std::string> all = {"CON", "PRN", "AUX", "NUL"};
    for (const char* port : {"COM", "LPT"}) {
      for (const char* digit :
           {"1", "2", "3", "4", "5", "6", "7", "8", "9", "\xC2\xB9", "\xC2\xB2", "\xC2\xB3"}) {
        all.insert(std::string(port) + digit);
      }
    }
    return all;
  }();
  return names;
}

bool reference_device(std::string_view stem) {
  std::string upper(stem);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return device_names().contains(upper);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  // Names reach the rule through the JSON reader, which lets only well-formed UTF-8 through.
  const auto characters = velmora::fuzz::strict_utf8(name);
  if (!characters) return 0;

  const std::string file_name = velmora::dogfood_file_name(name);
  FUZZ_CHECK(file_name == velmora::dogfood_file_name(name));

  FUZZ_CHECK(file_name.ends_with(".json"));
  const std::string_view stem = std::string_view(file_name).substr(0, file_name.size() - 5);
  FUZZ_CHECK(stem.find_first_of("/\\:.") == std::string_view::npos);
  // No NUL either: it would cut the path short at the system's door.
  FUZZ_CHECK(stem.find('\0') == std::string_view::npos);

  // One character of the file name for each character of the name: "_", or the character in
  // lower case, which no letter of another case can also become unless it is the same letter.
  const auto stem_characters = velmora::fuzz::strict_utf8(stem);
  FUZZ_CHECK(stem_characters.has_value());
  FUZZ_CHECK(stem_characters->size() == characters->size());
  for (std::size_t i = 0; i < characters->size(); ++i) {
    const char32_t kept = (*stem_characters)[i];
    FUZZ_CHECK(kept == U'_' || kept == velmora::unicode::to_lower((*characters)[i]));
    FUZZ_CHECK(velmora::unicode::to_lower(kept) == kept);
  }
  // The name's case never matters.
  std::string upper_ascii(name);
  for (char& c : upper_ascii) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  FUZZ_CHECK(velmora::dogfood_file_name(upper_ascii) == file_name);

  // Devices are refused before anything is made; every other name is written.
  const bool device = reference_device(stem);
  FUZZ_CHECK(velmora::is_windows_device_name(stem) == device);
  velmora::DogfoodSlot slot;
  slot.fill("/r");
  velmora::testkit::FakeFileSystem files;
  const velmora::Outcome written = velmora::dogfood_write(slot, files, name, "{}");
  FUZZ_CHECK(written.has_value() == (!device && !name.empty()));
  if (name.empty()) {
    FUZZ_CHECK(written.error() == velmora::kDogfoodEmptyName);
    FUZZ_CHECK(files.created_directories.empty() && files.files.empty());
  } else if (device) {
    FUZZ_CHECK(written.error() == velmora::device_name_text(name));
    FUZZ_CHECK(files.created_directories.empty() && files.files.empty());
  } else {
    FUZZ_CHECK(files.files.size() == 1 && files.files.begin()->first == "/r/" + file_name);
  }

  // The joined path is the folder, at most one separator, then the file name whole.
  for (const auto style : {velmora::PathStyle::posix, velmora::PathStyle::windows}) {
    for (std::string_view folder : {"", "/tmp/reports", "C:", "C:\\dogfood\\", "rel"}) {
      const std::string path = velmora::join_path(folder, file_name, style);
      FUZZ_CHECK(path.starts_with(folder) && path.ends_with(file_name));
      const std::size_t between = path.size() - folder.size() - file_name.size();
      FUZZ_CHECK(between <= 1);
    }
  }
  return 0;
}
