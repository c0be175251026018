# The step behind language_catalog() (catalog.cmake): FOLDER's catalogs into OUTPUT.
cmake_minimum_required(VERSION 3.25)
file(GLOB catalogs "${FOLDER}/*.json")
list(SORT catalogs)
if(NOT "${FOLDER}/en.json" IN_LIST catalogs)
  message(FATAL_ERROR "${FOLDER} has no en.json, the texts of the source language")
endif()
set(entries "")
foreach(catalog ${catalogs})
  get_filename_component(language "${catalog}" NAME_WLE)
  if(NOT language MATCHES "^[A-Za-z]+(-[A-Za-z0-9]+)*$")
    message(FATAL_ERROR "${catalog}: \"${language}\" is not a language tag")
  endif()
  file(READ "${catalog}" content)
  string(JSON type ERROR_VARIABLE problem TYPE "${content}")
  if(problem OR NOT type STREQUAL "OBJECT")
    message(FATAL_ERROR "${catalog}: not a JSON object ${problem}")
  endif()
  string(JSON count LENGTH "${content}")
  set(index 0)
  while(index LESS count)
    string(JSON key MEMBER "${content}" ${index})
    math(EXPR index "${index} + 1")
    if(NOT key MATCHES "^[a-z0-9_.-]+$")
      message(FATAL_ERROR "${catalog}: the key \"${key}\" is not lower-case letters, digits, '_', '.' and '-'")
    endif()
    string(JSON type TYPE "${content}" "${key}")
    if(NOT type STREQUAL "STRING")
      message(FATAL_ERROR "${catalog}: \"${key}\" is not a text")
    endif()
    string(JSON text GET "${content}" "${key}")
    # Every byte as an escape of its own literal, so that nothing of the text is read as C++.
    string(HEX "${text}" hex)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "\"\\\\x\\1\" " bytes "${hex}")
    if(bytes STREQUAL "")
      set(bytes "\"\"")
    endif()
    string(APPEND entries "    {\"${language}\", \"${key}\", ${bytes}},\n")
  endwhile()
endforeach()

file(WRITE "${OUTPUT}.tmp"
"// Generated from ${FOLDER}/*.json; do not edit.
#include \"base/catalog.h\"

namespace velmora {
namespace {
constexpr CatalogEntry kEntries[] = {
${entries}};
}  // namespace

std::span<const CatalogEntry> catalog_entries() {
  return kEntries;
}

}  // namespace velmora
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
