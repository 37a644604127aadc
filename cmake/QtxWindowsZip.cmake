# The Windows ZIP (cpack in a build made with cmake/mingw-w64.cmake): the three
# programs, statically linked, beside the MATLAB/Octave reader, the README and
# the Windows notes, in one folder, so that recordings can be dropped on
# qtx2mat.exe right after unpacking.
get_property(zip_programs GLOBAL PROPERTY QTX_TOOL_PROGRAMS)
install(TARGETS ${zip_programs} RUNTIME DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/matlab/qtxread.m ${PROJECT_SOURCE_DIR}/README.md
              ${PROJECT_SOURCE_DIR}/docs/windows.md
        DESTINATION . COMPONENT windows_zip EXCLUDE_FROM_ALL)

set(CPACK_PACKAGE_NAME qtx2mat)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Exports QTD and QTX recording headers to MATLAB MAT-files")
set(CPACK_PACKAGE_CONTACT "qtx2mat developers <qtx2mat@localhost>")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_GENERATOR ZIP)
# The debugging information stays in build-windows/bin; the ZIP's programs are small.
set(CPACK_STRIP_FILES ON)
set(CPACK_SYSTEM_NAME win64)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL windows_zip)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_ARCHIVE_FILE_NAME qtx2mat-${PROJECT_VERSION}-win64)
include(CPack)
