# What `cmake --install` puts where (GNU folders), the CMake package and the
# pkg-config file an outside project finds, and the Debian packages that CPack
# makes from the same rules, one per install component:
#   libqtx1      runtime   libqtx.so.1
#   libqtx-dev   dev       include/qtx/*.h, libqtx.so, libqtx.a, CMake package, qtx.pc
#   qtx2mat      programs  qtx2mat, qtxdump, qtxgen, their man pages, the Octave reader
#   qtx2mat-gui  gui       the window, its menu entry, icon and man page
#   python3-qtx  python    the Python package qtx as the build makes it
# Nothing of the engine is installed: its headers and libraries stay in the build.

# The multiarch library folder wherever the compiler names one, also below
# /usr/local (GNUInstallDirs gives it for the prefix /usr only).
if(CMAKE_LIBRARY_ARCHITECTURE AND (NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR} OR CMAKE_INSTALL_LIBDIR STREQUAL "lib"))
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH "Object code libraries (lib)" FORCE)
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QTX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/qtx)

# ---- the library ------------------------------------------------------------------------
target_include_directories(qtx INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
install(TARGETS qtx EXPORT qtxTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_SKIP)
install(TARGETS qtx LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev NAMELINK_ONLY)
install(FILES ${CMAKE_BINARY_DIR}/lib/libqtx.a DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
# A stripping install (cmake --install --strip, and the packages) drops the
# archive's debug information too, which is most of its size, and the
# compiler's notes, as Debian strips its archives.
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug --remove-section=.comment --remove-section=.note
                          --enable-deterministic-archives
                          \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/libqtx.a\")
endif()" COMPONENT dev)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/qtx DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev
        FILES_MATCHING PATTERN "*.h")

install(EXPORT qtxTargets NAMESPACE qtx:: DESTINATION ${QTX_INSTALL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qtxConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/qtxConfig.cmake
                              INSTALL_DESTINATION ${QTX_INSTALL_CMAKEDIR} PATH_VARS CMAKE_INSTALL_LIBDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/qtxConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qtxConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/qtxConfigVersion.cmake
        DESTINATION ${QTX_INSTALL_CMAKEDIR} COMPONENT dev)

# The prefix relative to the .pc file, so that an install with another
# --prefix or DESTDIR still points at its own headers and libraries.
file(RELATIVE_PATH QTX_PKGCONFIG_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" QTX_PKGCONFIG_PREFIX "\${pcfiledir}/${QTX_PKGCONFIG_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/qtx.pc.in ${CMAKE_CURRENT_BINARY_DIR}/qtx.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/qtx.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# ---- programs ---------------------------------------------------------------------------
get_property(programs GLOBAL PROPERTY QTX_TOOL_PROGRAMS)
install(TARGETS ${programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
set(QTX_MAN_PROGRAMS ${programs})
if(TARGET qtx2mat-gui)
  install(TARGETS qtx2mat-gui RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT gui)
  # The window in the desktop's menu, with its icon.
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/desktop/qtx2mat-gui.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT gui)
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/desktop/qtx2mat.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT gui)
  list(APPEND QTX_MAN_PROGRAMS qtx2mat-gui)
endif()
# A man page per program, made from its --help after each build of it, and
# installed compressed as Debian wants it (man reads either); not for Windows,
# whose build cannot run its programs here and has no man.
find_program(QTX_GZIP gzip)
if(WIN32 OR NOT QTX_GZIP)
  set(QTX_MAN_PROGRAMS "")
endif()
foreach(program IN LISTS QTX_MAN_PROGRAMS)
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  add_custom_command(OUTPUT ${page}.gz
                     COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${CMAKE_COMMAND}
                             -DPROGRAM=$<TARGET_FILE:${program}> -DNAME=${program} -DVERSION=${PROJECT_VERSION}
                             -DOUTPUT=${page} -P ${CMAKE_CURRENT_LIST_DIR}/HelpToMan.cmake
                     COMMAND ${QTX_GZIP} -9nf ${page}
                     DEPENDS ${program} ${CMAKE_CURRENT_LIST_DIR}/HelpToMan.cmake
                     COMMENT "Man page of ${program}")
  set(component programs)
  if(program STREQUAL "qtx2mat-gui")
    set(component gui)
  endif()
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
  list(APPEND QTX_MAN_PAGES ${page}.gz)
endforeach()
if(QTX_MAN_PAGES)
  add_custom_target(qtx_man_pages ALL DEPENDS ${QTX_MAN_PAGES})
endif()
# The MATLAB/Octave reader where Octave finds it without addpath (Octave puts
# every folder below its site m folder on its path); MATLAB users addpath it.
install(FILES ${PROJECT_SOURCE_DIR}/matlab/qtxread.m DESTINATION ${CMAKE_INSTALL_DATADIR}/octave/site/m/qtx2mat
        COMPONENT programs)

# Windows gets a ZIP of its own.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/QtxWindowsZip.cmake)
  return()
endif()

# ---- the Python package -----------------------------------------------------------------
# The module as the build makes it, for the system's python3.
if(TARGET qtx_python_module)
  set(QTX_PYTHON_INSTALLDIR lib/python3/dist-packages/qtx)
  install(TARGETS qtx_python_module LIBRARY DESTINATION ${QTX_PYTHON_INSTALLDIR} COMPONENT python)
  # The pure Python part and the version the build writes beside the module.
  file(GLOB QTX_PYTHON_FILES ${PROJECT_SOURCE_DIR}/python/qtx/*.py)
  list(FILTER QTX_PYTHON_FILES EXCLUDE REGEX "/_version\\.py$")
  install(FILES ${QTX_PYTHON_FILES} ${CMAKE_BINARY_DIR}/python/qtx/_version.py DESTINATION ${QTX_PYTHON_INSTALLDIR}
          COMPONENT python)
endif()

# ---- the Debian packages ----------------------------------------------------------------
include(${CMAKE_CURRENT_LIST_DIR}/QtxPackages.cmake)
