// dogfood_file_name takes the report name that the page sends; join_path puts it in the folder.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "core/dogfood.h"
#include "utf8_reference.h"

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

  // One character of the file name for each character of the name, and no other change.
  const auto stem_characters = velmora::fuzz::strict_utf8(stem);
  FUZZ_CHECK(stem_characters.has_value());
  FUZZ_CHECK(stem_characters->size() == characters->size());
  for (std::size_t i = 0; i < characters->size(); ++i) {
    FUZZ_CHECK((*stem_characters)[i] == (*characters)[i] || (*stem_characters)[i] == U'_');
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
