# The kit for other doors: one target, Zephyr::kit (the kit, the communications layer,
# base and the platform, with ncursesw and libtelnet), in this tree and installed.
#
# Include paths: the tree includes its headers by their path from the top
# ("kit/output/writer.h"); a door names the public ones with a zephyr/ prefix
# (<zephyr/kit/output/writer.h>). Installed, the headers keep their paths below
# include/zephyr/, and both include/ and include/zephyr/ are on the door's path, so the
# kit's own includes resolve as they do here. In this tree the public headers get
# forwarding headers under the build folder's include/zephyr/, so code written as a door
# outside writes it (the one-liner wall's file reader in its fuzz target) builds here too.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(ZEPHYR_KIT_VERSION 2.67)

# What a door uses; every header they include is installed with them.
set(ZEPHYR_PUBLIC_HEADERS
  kit/door_kit.h
  kit/core/door_main.h
  kit/core/door_start.h
  kit/core/door_state.h
  kit/core/records.h
  kit/core/termination.h
  kit/output/writer.h
  kit/output/colour_codes.h
  kit/output/macros.h
  kit/output/screen_file.h
  kit/input/key_input.h
  kit/console/status_bar.h
  kit/console/door_shell.h
  platform/dos/program.h
  platform/dos/files.h
  base/tick_timer.h
  platform/machine/log.h)

# The public headers and every project header they include, transitively.
function(zephyr_header_closure out)
  set(todo ${ARGN})
  set(seen)
  while(todo)
    list(POP_FRONT todo h)
    if(h IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${h})
    file(STRINGS ${CMAKE_SOURCE_DIR}/${h} lines REGEX "^#include \"")
    foreach(l IN LISTS lines)
      string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" inc "${l}")
      list(APPEND todo ${inc})
    endforeach()
  endwhile()
  list(SORT seen)
  set(${out} ${seen} PARENT_SCOPE)
endfunction()
zephyr_header_closure(zephyr_installed_headers ${ZEPHYR_PUBLIC_HEADERS})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${zephyr_installed_headers})

foreach(h IN LISTS ZEPHYR_PUBLIC_HEADERS)
  set(fwd ${CMAKE_BINARY_DIR}/include/zephyr/${h})
  set(text "// Forwards to the tree's header, as the installed kit places it.\n#include \"${h}\"\n")
  if(EXISTS ${fwd})
    file(READ ${fwd} old)
  endif()
  if(NOT EXISTS ${fwd} OR NOT old STREQUAL text)
    file(WRITE ${fwd} "${text}")
  endif()
endforeach()

target_include_directories(zephyr_platform PUBLIC
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>
  $<BUILD_INTERFACE:${CMAKE_BINARY_DIR}/include>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/zephyr>)
target_compile_features(zephyr_platform PUBLIC cxx_std_20)

set(zephyr_kit_libraries zephyr_kit zephyr_comm zephyr_base zephyr_platform)
foreach(t IN LISTS zephyr_kit_libraries)
  string(REPLACE "zephyr_" "" short ${t})
  set_target_properties(${t} PROPERTIES EXPORT_NAME ${short})
  add_library(Zephyr::${short} ALIAS ${t})
endforeach()

foreach(h IN LISTS zephyr_installed_headers)
  get_filename_component(dir ${h} DIRECTORY)
  install(FILES ${h} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zephyr/${dir} COMPONENT kit)
endforeach()
install(TARGETS ${zephyr_kit_libraries} EXPORT ZephyrTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT kit)

set(zephyr_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Zephyr)
install(EXPORT ZephyrTargets NAMESPACE Zephyr:: DESTINATION ${zephyr_cmake_dir} COMPONENT kit)
set(ZEPHYR_WITH_LIBTELNET ${LIBTELNET_FOUND})
configure_package_config_file(cmake/ZephyrConfig.cmake.in
  ${CMAKE_BINARY_DIR}/ZephyrConfig.cmake INSTALL_DESTINATION ${zephyr_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/ZephyrConfigVersion.cmake
  VERSION ${ZEPHYR_KIT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/ZephyrConfig.cmake ${CMAKE_BINARY_DIR}/ZephyrConfigVersion.cmake
  DESTINATION ${zephyr_cmake_dir} COMPONENT kit)

set(ZEPHYR_PC_REQUIRES ncursesw)
if(LIBTELNET_FOUND)
  string(APPEND ZEPHYR_PC_REQUIRES " libtelnet")
endif()
configure_file(cmake/zephyr.pc.in ${CMAKE_BINARY_DIR}/zephyr.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zephyr.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT kit)
install(FILES docs/kit-guide.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT kit)
