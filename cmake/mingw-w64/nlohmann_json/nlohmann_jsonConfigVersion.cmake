# The version of the host's nlohmann/json package, which this one wraps.
include(/usr/share/cmake/nlohmann_json/nlohmann_jsonConfigVersion.cmake)
