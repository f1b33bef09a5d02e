# SPDX-License-Identifier: Apache-2.0
# A Windows program's version resource and application manifest (packaging/windows), compiled
# by MinGW's windres into the .exe; nothing on other systems.
if(WIN32)
  enable_language(RC)
endif()

function(flashgate_windows_resources target description)
  if(NOT WIN32)
    return()
  endif()
  set(FLASHGATE_RC_NAME ${target})
  set(FLASHGATE_RC_DESCRIPTION ${description})
  set(FLASHGATE_RC_MANIFEST ${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  set_property(SOURCE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc APPEND PROPERTY OBJECT_DEPENDS
               ${PROJECT_SOURCE_DIR}/packaging/windows/program.manifest)
endfunction()
