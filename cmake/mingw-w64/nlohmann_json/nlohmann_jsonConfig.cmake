# nlohmann/json for the Windows build: the host's header-only package through an include
# folder that holds nothing but it, so that no other Linux header is seen.
if(NOT TARGET nlohmann_json::nlohmann_json)
  set(_velmora_json_include "${CMAKE_BINARY_DIR}/mingw-w64-include")
  if(NOT EXISTS "${_velmora_json_include}/nlohmann/json.hpp")
    file(MAKE_DIRECTORY "${_velmora_json_include}")
    file(CREATE_LINK /usr/include/nlohmann "${_velmora_json_include}/nlohmann" SYMBOLIC)
  endif()
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_velmora_json_include}")
  unset(_velmora_json_include)
endif()
set(nlohmann_json_FOUND TRUE)
