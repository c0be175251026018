# embed_file(TARGET_SOURCE_VAR INPUT SYMBOL [HASH_SYMBOL]): generates a source that defines
# `extern const std::string_view SYMBOL` (namespace velmora) holding INPUT byte for byte, and
# with HASH_SYMBOL also `extern const std::string_view HASH_SYMBOL`, the SHA-256 of those bytes
# in upper-case hexadecimal, taken in the same step so that the two always agree.
function(embed_file out_var input symbol)
  get_filename_component(input "${input}" ABSOLUTE)
  set(output "${CMAKE_CURRENT_BINARY_DIR}/generated/${symbol}.cc")
  set(hash_symbol "${ARGV3}")
  add_custom_command(
    OUTPUT "${output}"
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -DHASH_SYMBOL=${hash_symbol} -P "${PROJECT_SOURCE_DIR}/cmake/embed_run.cmake"
    DEPENDS "${input}" "${PROJECT_SOURCE_DIR}/cmake/embed_run.cmake"
    COMMENT "Embedding ${input}"
    VERBATIM)
  set(${out_var} "${output}" PARENT_SCOPE)
endfunction()
