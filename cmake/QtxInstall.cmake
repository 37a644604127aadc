# What `cmake --install` puts where (GNU folders), the CMake package an outside
# project finds with find_package(qtx2mat) or find_package(qtx), a pkg-config file, and the .deb and
# .tar.gz packages that CPack builds from the same rules.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Headers go below a folder of their own: "platform/Text.h" must not land in
# /usr/include/platform.
set(QTX_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/qtx2mat)
set(QTX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qtx2mat)

# qtx_install_library(<target> [HEADER_ROOT <folder>] [HEADER_DIRS <folder>...])
# Installs a library of the project into the exported package (nothing when
# it is not part of this build), with the headers of HEADER_DIRS (relative to
# HEADER_ROOT, by default the source root) below the package's include folder,
# so that their include spelling stays the same.
function(qtx_install_library target)
  cmake_parse_arguments(ARG "" "HEADER_ROOT" "HEADER_DIRS" ${ARGN})
  if(NOT TARGET ${target})
    return()
  endif()
  if(NOT ARG_HEADER_ROOT)
    set(ARG_HEADER_ROOT ${PROJECT_SOURCE_DIR})
  endif()
  # Folders of the source and build trees hold for the build only; an
  # installed copy finds the headers in its own include folder.
  get_target_property(dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  if(dirs)
    set(kept "")
    foreach(dir IN LISTS dirs)
      if(dir MATCHES "^\\$<")
        list(APPEND kept "${dir}")
      else()
        list(APPEND kept "$<BUILD_INTERFACE:${dir}>")
      endif()
    endforeach()
    set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${kept}")
  endif()
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${QTX_INSTALL_INCLUDEDIR}>)
  install(TARGETS ${target} EXPORT qtx2matTargets
          ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
  foreach(dir IN LISTS ARG_HEADER_DIRS)
    install(DIRECTORY ${ARG_HEADER_ROOT}/${dir}/ DESTINATION ${QTX_INSTALL_INCLUDEDIR}/${dir}
            COMPONENT development FILES_MATCHING PATTERN "*.h")
  endforeach()
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    # Each library comes after those that use it, as a static link wants them.
    set_property(GLOBAL APPEND PROPERTY QTX_INSTALLED_LIBRARIES ${target})
  endif()
endfunction()

# In the order of the layers, each after what it depends on.
qtx_install_library(qtx_platform HEADER_DIRS platform)
qtx_install_library(qtx_tsfile HEADER_DIRS tsfile)
qtx_install_library(qtx_tagheader HEADER_DIRS tagheader)
qtx_install_library(qtx_formats HEADER_DIRS formats)
qtx_install_library(qtx_matexport HEADER_DIRS matexport)
qtx_install_library(qtxts)
qtx_install_library(qtxbatch HEADER_DIRS app/batch)
qtx_install_library(qtxapi HEADER_ROOT ${PROJECT_SOURCE_DIR}/include HEADER_DIRS qtx)

install(EXPORT qtx2matTargets NAMESPACE qtx2mat:: DESTINATION ${QTX_INSTALL_CMAKEDIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qtx2matConfig.cmake.in
                              ${CMAKE_CURRENT_BINARY_DIR}/qtx2matConfig.cmake
                              INSTALL_DESTINATION ${QTX_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/qtx2matConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qtx2matConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/qtx2matConfigVersion.cmake
        DESTINATION ${QTX_INSTALL_CMAKEDIR} COMPONENT development)
# The package also answers find_package(qtx), from a folder of its own.
set(QTX_INSTALL_SHORT_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qtx)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qtxConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/qtxConfig.cmake
                              INSTALL_DESTINATION ${QTX_INSTALL_SHORT_CMAKEDIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/qtxConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qtxConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/qtxConfigVersion.cmake
        DESTINATION ${QTX_INSTALL_SHORT_CMAKEDIR} COMPONENT development)

get_property(libraries GLOBAL PROPERTY QTX_INSTALLED_LIBRARIES)
list(REVERSE libraries)
list(TRANSFORM libraries PREPEND "-l")
list(JOIN libraries " " QTX_PKGCONFIG_LIBS)
# The prefix relative to the .pc file, so that an install with another
# --prefix or DESTDIR still points at its own headers and libraries.
file(RELATIVE_PATH QTX_PKGCONFIG_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" QTX_PKGCONFIG_PREFIX "\${pcfiledir}/${QTX_PKGCONFIG_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/qtx2mat.pc.in ${CMAKE_CURRENT_BINARY_DIR}/qtx2mat.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qtx2mat.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)

# The programs, the window when it is built, the MATLAB/Octave reader and the README.
get_property(programs GLOBAL PROPERTY QTX_TOOL_PROGRAMS)
install(TARGETS ${programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
if(TARGET qtx2mat-gui)
  install(TARGETS qtx2mat-gui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  # The window in the desktop's menu, with its icon.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/desktop/qtx2mat-gui.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT programs)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/desktop/qtx2mat.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT programs)
endif()
# A man page per program, made from its --help after each build of it (not
# for Windows, whose build cannot run its programs here and has no man).
if(WIN32)
  set(programs "")
endif()
foreach(program IN LISTS programs)
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  add_custom_command(OUTPUT ${page}
                     COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${program}> -DNAME=${program}
                             -DVERSION=${PROJECT_VERSION} -DOUTPUT=${page} -P ${CMAKE_CURRENT_LIST_DIR}/HelpToMan.cmake
                     DEPENDS ${program} ${CMAKE_CURRENT_LIST_DIR}/HelpToMan.cmake
                     COMMENT "Man page of ${program}")
  list(APPEND QTX_MAN_PAGES ${page})
endforeach()
if(QTX_MAN_PAGES)
  add_custom_target(qtx_man_pages ALL DEPENDS ${QTX_MAN_PAGES})
endif()
install(FILES ${QTX_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
install(FILES ${PROJECT_SOURCE_DIR}/matlab/qtxread.m DESTINATION ${CMAKE_INSTALL_DATADIR}/qtx2mat/matlab
        COMPONENT programs)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT programs)

# Windows gets a ZIP of its own.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/QtxWindowsZip.cmake)
  return()
endif()

# Packages: cpack in the build folder makes both (cpack -G DEB for one).
set(CPACK_PACKAGE_NAME qtx2mat)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Exports QTD and QTX recording headers to MATLAB MAT-files")
set(CPACK_PACKAGE_DESCRIPTION
    "The programs qtx2mat, qtxdump and qtxgen, the C++ library for QTD and QTX\n recordings with its CMake package, and a MATLAB/Octave reader of the samples.")
set(CPACK_PACKAGE_CONTACT "qtx2mat developers <qtx2mat@localhost>")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_GENERATOR "DEB;TGZ")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# The dependencies are those of the programs as built (libc, libstdc++, Qt
# when the window is in): dpkg-shlibdeps reads them off the binaries.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build[^/]*/" "/demo/")  # written to CPackConfig.cmake: escaped twice
include(CPack)
