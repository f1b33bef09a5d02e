# SPDX-License-Identifier: Apache-2.0
# fmt, CLI11 and nlohmann-json as header-only libraries, each seen through a folder of links in
# the build tree that holds only it, so no other system header is on the include path.
set(FLASHGATE_DEPS_INCLUDE ${CMAKE_BINARY_DIR}/deps/include)
file(MAKE_DIRECTORY ${FLASHGATE_DEPS_INCLUDE})
foreach(dependency fmt CLI nlohmann)
  set(source /usr/include/${dependency})
  if(NOT IS_DIRECTORY ${source})
    message(FATAL_ERROR "${source} is missing: scripts/setup installs the libraries' packages")
  endif()
  file(CREATE_LINK ${source} ${FLASHGATE_DEPS_INCLUDE}/${dependency} SYMBOLIC)
endforeach()

add_library(flashgate_header_only_deps INTERFACE)
target_include_directories(flashgate_header_only_deps SYSTEM INTERFACE ${FLASHGATE_DEPS_INCLUDE})
add_library(fmt::fmt ALIAS flashgate_header_only_deps)
add_library(CLI11::CLI11 ALIAS flashgate_header_only_deps)
add_library(nlohmann_json::nlohmann_json ALIAS flashgate_header_only_deps)
target_compile_definitions(flashgate_header_only_deps INTERFACE FMT_HEADER_ONLY)
