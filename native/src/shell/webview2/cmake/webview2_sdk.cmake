# The WebView2 SDK: NuGet's Microsoft.Web.WebView2 at one pinned version, restored by the
# ordinary client into the build folder and checked against the package's pinned SHA-256.
# Defines the imported target WebView2::loader (headers and the loader's import library) and
# WEBVIEW2_LOADER_DLL, the DLL that ships beside the program.
set(WEBVIEW2_VERSION 1.0.2903.40)
set(WEBVIEW2_NUPKG_SHA256 ef128016dd1e51c59178c827ed5b8aa3322c57afa8675d930f8109505542ad74)
set(WEBVIEW2_PACKAGES "${CMAKE_BINARY_DIR}/nuget")
set(WEBVIEW2_PACKAGE_DIR "${WEBVIEW2_PACKAGES}/microsoft.web.webview2/${WEBVIEW2_VERSION}")
set(WEBVIEW2_ROOT "${WEBVIEW2_PACKAGE_DIR}/build/native")

if(NOT EXISTS "${WEBVIEW2_ROOT}/include/WebView2.h")
  find_program(DOTNET_PROGRAM dotnet)
  if(NOT DOTNET_PROGRAM)
    message(FATAL_ERROR "The WebView2 SDK comes from NuGet through the .NET SDK's client, and "
                        "`dotnet` is not on PATH.")
  endif()
  # A project that exists only to be restored; it builds nothing, for the SDK's own framework.
  execute_process(COMMAND "${DOTNET_PROGRAM}" --version OUTPUT_VARIABLE dotnet_version
    OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE version_status)
  if(NOT version_status EQUAL 0 OR NOT dotnet_version MATCHES "^([0-9]+)\\.([0-9]+)")
    message(FATAL_ERROR "`dotnet --version` gave no version: ${dotnet_version}")
  endif()
  set(restore_framework "net${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
  set(restore_dir "${CMAKE_BINARY_DIR}/nuget-restore")
  file(MAKE_DIRECTORY "${restore_dir}")
  file(WRITE "${restore_dir}/webview2-sdk.csproj" "<Project Sdk=\"Microsoft.NET.Sdk\">
  <PropertyGroup>
    <TargetFramework>${restore_framework}</TargetFramework>
  </PropertyGroup>
  <ItemGroup>
    <PackageReference Include=\"Microsoft.Web.WebView2\" Version=\"${WEBVIEW2_VERSION}\" />
  </ItemGroup>
</Project>
")
  message(STATUS "Restoring Microsoft.Web.WebView2 ${WEBVIEW2_VERSION} into ${WEBVIEW2_PACKAGES}")
  execute_process(
    COMMAND "${DOTNET_PROGRAM}" restore webview2-sdk.csproj --packages "${WEBVIEW2_PACKAGES}"
            --nologo --verbosity quiet
    WORKING_DIRECTORY "${restore_dir}"
    RESULT_VARIABLE restore_status
    OUTPUT_VARIABLE restore_output
    ERROR_VARIABLE restore_output)
  if(NOT restore_status EQUAL 0 OR NOT EXISTS "${WEBVIEW2_ROOT}/include/WebView2.h")
    message(FATAL_ERROR "dotnet restore of Microsoft.Web.WebView2 ${WEBVIEW2_VERSION} failed:\n"
                        "${restore_output}")
  endif()
endif()

# Every configure, so that a package restored before the pin changed is checked too. A package
# that fails is removed, so that the next configure restores it anew.
set(webview2_nupkg "${WEBVIEW2_PACKAGE_DIR}/microsoft.web.webview2.${WEBVIEW2_VERSION}.nupkg")
set(webview2_sha256 "(no package file)")
if(EXISTS "${webview2_nupkg}")
  file(SHA256 "${webview2_nupkg}" webview2_sha256)
endif()
if(NOT webview2_sha256 STREQUAL WEBVIEW2_NUPKG_SHA256)
  file(REMOVE_RECURSE "${WEBVIEW2_PACKAGE_DIR}")
  message(FATAL_ERROR "SHA-256 mismatch for Microsoft.Web.WebView2 ${WEBVIEW2_VERSION}: expected "
                      "${WEBVIEW2_NUPKG_SHA256}, got ${webview2_sha256}")
endif()

set(WEBVIEW2_LOADER_DLL "${WEBVIEW2_ROOT}/x64/WebView2Loader.dll")
add_library(WebView2::loader UNKNOWN IMPORTED)
set_target_properties(WebView2::loader PROPERTIES
  IMPORTED_LOCATION "${WEBVIEW2_ROOT}/x64/WebView2Loader.dll.lib"
  # The SDK's header first, then what mingw-w64 lacks for it.
  INTERFACE_INCLUDE_DIRECTORIES "${WEBVIEW2_ROOT}/include;${CMAKE_CURRENT_LIST_DIR}/../compat"
  INTERFACE_COMPILE_OPTIONS "-Wno-unknown-pragmas")
