# The Debian packages: `cpack -G DEB` in the build folder makes one .deb per
# install component (QtxInstall.cmake), stripped, with shared-library
# dependencies read off the binaries.  Each carries its copyright and
# changelog; the lintian overrides say why each is there.
set(QTX_MAINTAINER_NAME "qtx2mat maintainers")
set(QTX_MAINTAINER "${QTX_MAINTAINER_NAME} <maintainers@users.noreply.c-seed-0a075d71.example>")

set(QTX_DEBIAN_DIR ${CMAKE_BINARY_DIR}/debian)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${QTX_DEBIAN_DIR}/copyright @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/debian/changelog ${QTX_DEBIAN_DIR}/changelog @ONLY)
file(WRITE ${QTX_DEBIAN_DIR}/shlibs "libqtx ${PROJECT_VERSION_MAJOR} libqtx1 (>= ${PROJECT_VERSION})\n")
file(WRITE ${QTX_DEBIAN_DIR}/triggers "activate-noawait ldconfig\n")
foreach(script postinst postrm)
  file(WRITE ${QTX_DEBIAN_DIR}/${script} "#!/bin/sh\n# The ldconfig trigger runs ldconfig; nothing else to do.\nset -e\nexit 0\n")
  file(CHMOD ${QTX_DEBIAN_DIR}/${script} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
             WORLD_READ WORLD_EXECUTE)
endforeach()
add_custom_command(OUTPUT ${QTX_DEBIAN_DIR}/changelog.gz
                   COMMAND ${QTX_GZIP} -9nkf ${QTX_DEBIAN_DIR}/changelog
                   DEPENDS ${QTX_DEBIAN_DIR}/changelog
                   COMMENT "Debian changelog")
add_custom_target(qtx_debian_changelog ALL DEPENDS ${QTX_DEBIAN_DIR}/changelog.gz)

# component -> package name
set(QTX_PACKAGE_runtime libqtx1)
set(QTX_PACKAGE_dev libqtx-dev)
set(QTX_PACKAGE_programs qtx2mat)
set(QTX_PACKAGE_gui qtx2mat-gui)
set(QTX_PACKAGE_python python3-qtx)
set(QTX_COMPONENTS runtime dev programs)
if(TARGET qtx2mat-gui)
  list(APPEND QTX_COMPONENTS gui)
endif()
if(TARGET qtx_python_module)
  list(APPEND QTX_COMPONENTS python)
endif()
foreach(component IN LISTS QTX_COMPONENTS)
  set(doc ${CMAKE_INSTALL_DATAROOTDIR}/doc/${QTX_PACKAGE_${component}})
  install(FILES ${QTX_DEBIAN_DIR}/copyright ${QTX_DEBIAN_DIR}/changelog.gz DESTINATION ${doc} COMPONENT ${component})
  set(overrides ${CMAKE_CURRENT_LIST_DIR}/debian/${QTX_PACKAGE_${component}}.lintian-overrides)
  if(EXISTS ${overrides})
    install(FILES ${overrides} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
            RENAME ${QTX_PACKAGE_${component}} COMPONENT ${component})
  endif()
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/qtx2mat COMPONENT programs)

set(CPACK_PACKAGE_NAME qtx2mat)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "${QTX_MAINTAINER_NAME}")
set(CPACK_PACKAGE_CONTACT "${QTX_MAINTAINER}")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)
set(CPACK_QTX_STRIP ${CMAKE_STRIP})
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/QtxStripNotes.cmake)
set(CPACK_COMPONENTS_ALL ${QTX_COMPONENTS})
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QTX_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE qtx2mat)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://qtx2mat.users.noreply.c-seed-0a075d71.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds libqtx.so.1 in the build while it reads the programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libqtx1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# Its shlibs file, and the ldconfig trigger that Debian wants instead of the
# ldconfig calls CPack would write into postinst and postrm (scripts of our
# own keep those out).
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${QTX_DEBIAN_DIR}/shlibs ${QTX_DEBIAN_DIR}/triggers
                                              ${QTX_DEBIAN_DIR}/postinst ${QTX_DEBIAN_DIR}/postrm)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "QTD and QTX recordings library\nReads the headers and samples of QTD and QTX time-series recordings, writes\nnew recordings and exports them to MATLAB Level 4 MAT-files.\n\nThis package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libqtx-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libqtx1 (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION
    "QTD and QTX recordings library (development files)\nThe C++ headers, the static library, the CMake package qtx and the\npkg-config file qtx for programs that read QTD and QTX time-series\nrecordings or export them to MATLAB Level 4 MAT-files.")

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME qtx2mat)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_DEPENDS "libqtx1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SUGGESTS "octave")
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION
    "export QTD and QTX recordings to MATLAB MAT-files\nqtx2mat writes the header of each QTD or QTX time-series recording to a\nMATLAB Level 4 MAT-file, and on request the samples as physical values.\nqtxdump prints headers and samples, qtxgen makes recordings.\n\nThe reader qtxread for Octave is on Octave's path.")

set(CPACK_DEBIAN_GUI_PACKAGE_NAME qtx2mat-gui)
set(CPACK_DEBIAN_GUI_PACKAGE_DEPENDS "libqtx1 (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_GUI_DESCRIPTION
    "export QTD and QTX recordings to MATLAB MAT-files (window)\nA window that collects QTD and QTX time-series recordings in a list,\nshows a recording's channels and exports each to a MATLAB Level 4\nMAT-file.")

# The module is built for one minor version of the interpreter.
if(TARGET qtx_python_module)
  execute_process(COMMAND ${Python_EXECUTABLE} -c "import sys; print('%d.%d;%d.%d' % (sys.version_info[0], sys.version_info[1], sys.version_info[0], sys.version_info[1] + 1))"
                  OUTPUT_VARIABLE versions OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(GET versions 0 QTX_PYTHON_VERSION)
  list(GET versions 1 QTX_PYTHON_NEXT)
endif()
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-qtx)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "libqtx1 (= ${PROJECT_VERSION}), python3 (>= ${QTX_PYTHON_VERSION}), python3 (<< ${QTX_PYTHON_NEXT}), python3-numpy")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "QTD and QTX recordings for Python 3\nThe Python module qtx reads the headers and samples of QTD and QTX\ntime-series recordings into NumPy arrays.")

include(CPack)
