# How the libraries of this tree are declared.
#
# The layers point one way:
#   platform -> tagheader, tsfile -> formats -> matexport -> batch -> app, tools
# Each library has an include root of its own that holds nothing but its folder,
# and sees the roots of the libraries it links.  An include of a higher layer (or
# of a sibling) therefore fails to compile, while every include keeps its
# spelling "folder/File.h".  The source tree itself is on no include path.

# qtx_include_root(TARGET FOLDER [SCOPE])
# Gives TARGET the include root ${CMAKE_BINARY_DIR}/include/TARGET holding a link
# FOLDER -> the source folder, PUBLIC by default (INTERFACE for an interface
# library).  The root serves the build tree only: an installed copy gets its
# include folder from the install rules.
function(qtx_include_root target folder)
  set(scope PUBLIC)
  if(ARGC GREATER 2)
    set(scope ${ARGV2})
  endif()
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(REMOVE ${root}/${folder})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${root}>)
endfunction()

# qtx_check_sources_listed(FILE...)
# Fails the configure when a .cpp of the calling folder is not among FILE...: a
# source that is not listed would otherwise show up only as missing symbols at
# link time, far from the cause.  (The folder is read for this check only; the
# sources are what the lists say.)
function(qtx_check_sources_listed)
  file(GLOB present RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(ARGN)
    list(REMOVE_ITEM present ${ARGN})
  endif()
  if(present)
    list(JOIN present " " names)
    message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}: add ${names} to a source list in its CMakeLists.txt")
  endif()
endfunction()

# qtx_library(NAME SOURCES file... [PUBLIC lib...] [PRIVATE lib...] [PROGRAMS file...]
#             [ELSEWHERE file...])
# The static library of the calling folder.  PUBLIC: the libraries whose headers
# its own headers include; PRIVATE: those only its sources include.  PROGRAMS:
# sources of the folder that belong to programs rather than to the library.
# ELSEWHERE: sources of the folder that are built for another system only.
function(qtx_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC;PRIVATE;PROGRAMS;ELSEWHERE" ${ARGN})
  qtx_check_sources_listed(${ARG_SOURCES} ${ARG_PROGRAMS} ${ARG_ELSEWHERE})
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  add_library(${name} STATIC ${ARG_SOURCES})
  qtx_include_root(${name} ${folder})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC} PRIVATE ${ARG_PRIVATE})
endfunction()
