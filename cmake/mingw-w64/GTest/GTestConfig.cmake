# GoogleTest for the Windows build, compiled from Debian's sources (package googletest) with
# the target's compiler, once per build tree.
if(NOT TARGET GTest::gtest_main)
  set(VELMORA_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  # The project's warning flags are for the project's own code.
  get_directory_property(_velmora_saved_options COMPILE_OPTIONS)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
  add_subdirectory("${VELMORA_GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/googletest"
    EXCLUDE_FROM_ALL SYSTEM)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${_velmora_saved_options}")
  unset(_velmora_saved_options)
endif()
set(GTest_FOUND TRUE)
