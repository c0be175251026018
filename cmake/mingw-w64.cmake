# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64-posix).
#
#   cmake -S . -B build/windows -G Ninja --toolchain cmake/mingw-w64.cmake
#
# The C and C++ runtimes are linked in statically, so the executables need no DLL beside
# them. Programs built here run under Wine (the emulator below) for try_run, test discovery
# and ctest; its prefix lives in the build folder. JSON and GoogleTest come from the
# packages in cmake/mingw-w64/, which never put the host's /usr/include on the compiler's
# search path.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(mingw_triplet x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw_triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw_triplet}-windres)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Target headers and libraries only from the cross sysroot and our own package folder; host
# programs (cmake, the compilers) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw_triplet} "${CMAKE_CURRENT_LIST_DIR}/mingw-w64")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(nlohmann_json_DIR "${CMAKE_CURRENT_LIST_DIR}/mingw-w64/nlohmann_json" CACHE PATH "")
set(GTest_DIR "${CMAKE_CURRENT_LIST_DIR}/mingw-w64/GTest" CACHE PATH "")

# Wine runs the target's programs, headless, with a prefix of the build's own.
find_program(VELMORA_WINE wine)
if(VELMORA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env -u DISPLAY -u WAYLAND_DISPLAY "WINEPREFIX=${CMAKE_BINARY_DIR}/wine-prefix"
      WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml=" ${VELMORA_WINE})
endif()
