file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n  " bytes "${bytes}")
set(hash_definition "")
if(HASH_SYMBOL)
  file(SHA256 "${INPUT}" hash)
  string(TOUPPER "${hash}" hash)
  set(hash_definition "extern const std::string_view ${HASH_SYMBOL};
const std::string_view ${HASH_SYMBOL} = \"${hash}\";
")
endif()
file(WRITE "${OUTPUT}.tmp"
"// Generated from ${INPUT}; do not edit.
#include <string_view>

namespace velmora {
namespace {
constexpr char k${SYMBOL}Bytes[] = {
  ${bytes}'\\0'};
}  // namespace
extern const std::string_view ${SYMBOL};
const std::string_view ${SYMBOL}{k${SYMBOL}Bytes, ${size}};
${hash_definition}}  // namespace velmora
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
