# page_asset_table(OUT_VAR NAME DIRECTORY FUNCTION): generates a source that defines
# `velmora::shell::AssetTable FUNCTION()` holding every file inside DIRECTORY and its folders,
# Brotli-compressed at the highest quality, under the key "/" + its path below DIRECTORY
# ("/lang/de.json"). Hidden files and folders are left out. The folders are read again whenever
# files appear in them or leave them.
find_program(BROTLI_PROGRAM brotli REQUIRED)
set(PAGE_ASSETS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_page_assets.cmake")

function(page_asset_table out_var name directory function_name)
  get_filename_component(directory "${directory}" ABSOLUTE)
  file(GLOB_RECURSE paths CONFIGURE_DEPENDS LIST_DIRECTORIES false RELATIVE "${directory}"
       "${directory}/*")
  list(SORT paths)
  set(names "")
  set(inputs "")
  foreach(path IN LISTS paths)
    if(NOT path MATCHES "(^|/)\\.")
      list(APPEND names "${path}")
      list(APPEND inputs "${directory}/${path}")
    endif()
  endforeach()
  # A list cannot pass through a custom command unsplit; the script splits at "|".
  string(JOIN "|" joined_names ${names})
  set(output "${CMAKE_CURRENT_BINARY_DIR}/generated/${name}.cc")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} "-DDIRECTORY=${directory}" "-DNAMES=${joined_names}"
            "-DFUNCTION=${function_name}" "-DBROTLI=${BROTLI_PROGRAM}" "-DOUTPUT=${output}"
            -P "${PAGE_ASSETS_SCRIPT}"
    DEPENDS ${inputs} "${PAGE_ASSETS_SCRIPT}"
    COMMENT "Compressing the page files of ${directory}"
    VERBATIM)
  set(${out_var} "${output}" PARENT_SCOPE)
endfunction()
