# Brotli's decoder for the Windows build, compiled from one version of Debian's source package of
# Brotli with Debian's patches (among them a security fix to the decoder), which the build
# fetches into its own folder (fetch-brotli-source) and checks against the pin below. Defines
# velmora_brotli_decoder.
set(BROTLI_SOURCE_VERSION 1.0.9-2+deb12u1)
set(BROTLI_DSC_SHA256 942ab3bccf28fa76d2c98a4e4a3a13390ee4484a2250d95a9ca46e6fbe0d6240)

set(BROTLI_SOURCE_DIR "${CMAKE_BINARY_DIR}/brotli-source")
set(brotli_fetched "")
if(EXISTS "${BROTLI_SOURCE_DIR}/SOURCE-PACKAGE")
  file(READ "${BROTLI_SOURCE_DIR}/SOURCE-PACKAGE" brotli_fetched)
endif()
if(NOT brotli_fetched STREQUAL "brotli_${BROTLI_SOURCE_VERSION}.dsc ${BROTLI_DSC_SHA256}\n")
  message(STATUS "Fetching Debian's source package of Brotli ${BROTLI_SOURCE_VERSION} into ${BROTLI_SOURCE_DIR}")
  execute_process(
    COMMAND "${CMAKE_CURRENT_LIST_DIR}/fetch-brotli-source" "${CMAKE_BINARY_DIR}/brotli-apt"
            "${BROTLI_SOURCE_DIR}" "${BROTLI_SOURCE_VERSION}" "${BROTLI_DSC_SHA256}"
    RESULT_VARIABLE fetch_status
    ERROR_VARIABLE fetch_output)
  if(NOT fetch_status EQUAL 0)
    message(FATAL_ERROR "Brotli's sources could not be fetched:\n${fetch_output}")
  endif()
endif()

file(GLOB brotli_sources "${BROTLI_SOURCE_DIR}/c/common/*.c" "${BROTLI_SOURCE_DIR}/c/dec/*.c")
add_library(velmora_brotli_decoder STATIC ${brotli_sources})
target_include_directories(velmora_brotli_decoder SYSTEM PUBLIC "${BROTLI_SOURCE_DIR}/c/include")
# Their code, their warnings: the project's strict set is not theirs to meet. Added to what the
# target inherits, so that it keeps the hardening that every part of the program has.
target_compile_options(velmora_brotli_decoder PRIVATE -w)
set_target_properties(velmora_brotli_decoder PROPERTIES C_STANDARD 99)
