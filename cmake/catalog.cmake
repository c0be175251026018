# language_catalog(TARGET_SOURCE_VAR FOLDER): generates the source of catalog_entries()
# (base/catalog.h) from every FOLDER/<tag>.json, each a flat JSON object of texts by key, with
# en.json, the source language, among them. A file added to the folder or taken from it counts
# at the next build, as a change to one does.
function(language_catalog out_var folder)
  get_filename_component(folder "${folder}" ABSOLUTE)
  file(GLOB catalogs CONFIGURE_DEPENDS "${folder}/*.json")
  # Rewritten only when the folder's files are others, so that a catalog taken away also makes
  # the source anew.
  set(listing "${CMAKE_CURRENT_BINARY_DIR}/generated/catalog_files.txt")
  string(REPLACE ";" "\n" names "${catalogs}")
  file(CONFIGURE OUTPUT "${listing}" CONTENT "${names}\n" @ONLY)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/generated/catalog_entries.cc")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DFOLDER=${folder} -DOUTPUT=${output}
            -P "${PROJECT_SOURCE_DIR}/cmake/catalog_run.cmake"
    DEPENDS ${catalogs} "${listing}" "${PROJECT_SOURCE_DIR}/cmake/catalog_run.cmake"
    COMMENT "Compiling the texts of ${folder}"
    VERBATIM)
  set(${out_var} "${output}" PARENT_SCOPE)
endfunction()
