# page_asset_table(OUT_VAR NAME DIRECTORY FUNCTION): generates a source that defines
# `velmora::shell::AssetTable FUNCTION()` holding every file directly inside DIRECTORY,
# Brotli-compressed at the highest quality, under the key "/" + file name. Hidden files are left
# out. The folder is read again whenever files appear in it or leave it.
find_program(BROTLI_PROGRAM brotli REQUIRED)
set(PAGE_ASSETS_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/embed_page_assets.cmake")

function(page_asset_table out_var name directory function_name)
  get_filename_component(directory "${directory}" ABSOLUTE)
  file(GLOB paths CONFIGURE_DEPENDS LIST_DIRECTORIES false "${directory}/*")
  list(SORT paths)
  set(names "")
  set(inputs "")
  foreach(path IN LISTS paths)
    get_filename_component(file_name "${path}" NAME)
    if(NOT file_name MATCHES "^\\.")
      list(APPEND names "${file_name}")
      list(APPEND inputs "${path}")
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
