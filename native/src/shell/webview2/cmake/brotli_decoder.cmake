# Brotli's decoder for the Windows build, compiled from Debian's source package of Brotli, which
# the build fetches into its own folder (fetch-brotli-source). Defines velmora_brotli_decoder.
set(BROTLI_SOURCE_DIR "${CMAKE_BINARY_DIR}/brotli-source")
if(NOT EXISTS "${BROTLI_SOURCE_DIR}/c/dec/decode.c")
  message(STATUS "Fetching Debian's source package of Brotli into ${BROTLI_SOURCE_DIR}")
  execute_process(
    COMMAND "${CMAKE_CURRENT_LIST_DIR}/fetch-brotli-source" "${CMAKE_BINARY_DIR}/brotli-apt"
            "${BROTLI_SOURCE_DIR}"
    RESULT_VARIABLE fetch_status
    ERROR_VARIABLE fetch_output)
  if(NOT fetch_status EQUAL 0)
    message(FATAL_ERROR "Brotli's sources could not be fetched:\n${fetch_output}")
  endif()
endif()

file(GLOB brotli_sources "${BROTLI_SOURCE_DIR}/c/common/*.c" "${BROTLI_SOURCE_DIR}/c/dec/*.c")
add_library(velmora_brotli_decoder STATIC ${brotli_sources})
target_include_directories(velmora_brotli_decoder SYSTEM PUBLIC "${BROTLI_SOURCE_DIR}/c/include")
# Their code, their warnings: the project's strict set is not theirs to meet.
set_target_properties(velmora_brotli_decoder PROPERTIES COMPILE_OPTIONS "-w" C_STANDARD 99)
