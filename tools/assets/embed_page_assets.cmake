# Writes OUTPUT: the asset table of the files NAMES ("|"-separated) in DIRECTORY.
string(REPLACE "|" ";" names "${NAMES}")
get_filename_component(output_directory "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${output_directory}")
set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS names)
  set(input "${DIRECTORY}/${name}")
  set(compressed "${OUTPUT}.${index}.br")
  execute_process(
    COMMAND "${BROTLI}" --quality=11 --force "--output=${compressed}" "${input}"
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "brotli failed on ${input}")
  endif()
  file(SIZE "${input}" size)
  file(READ "${compressed}" hex HEX)
  file(REMOVE "${compressed}")
  string(LENGTH "${hex}" hex_length)
  math(EXPR compressed_size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(REGEX REPLACE "(('\\\\x[0-9a-f][0-9a-f]',){16})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "// ${name}: ${size} bytes\nconstexpr char kFile${index}[] = {\n    ${bytes}'\\0'};\n")
  string(APPEND entries "    Asset{\"/${name}\", {kFile${index}, ${compressed_size}}, ${size}},\n")
  math(EXPR index "${index} + 1")
endforeach()
if(index EQUAL 0)
  message(FATAL_ERROR "no page files in ${DIRECTORY}")
endif()

file(WRITE "${OUTPUT}.tmp"
"// Generated from ${DIRECTORY}; do not edit.
#include <array>

#include \"shell/assets.h\"

namespace velmora::shell {
namespace {

${arrays}
constexpr std::array kAssets{
${entries}};

}  // namespace

AssetTable ${FUNCTION}() { return AssetTable(kAssets); }

}  // namespace velmora::shell
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
