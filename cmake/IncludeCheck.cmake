# The hole in the layers (see Layers.cmake): a quoted include is looked up
# beside the including file before any include root, so src/relay/X.cpp can
# write #include "sinks/UinputSink.h" and reach the sinks' folder, and
# src/app/X.cpp can reach src/app/linux/ with "linux/Headless.h", though
# neither target links the other. The compiler cannot be told to skip that
# lookup, so the build checks it: a quoted include that is found beside the
# including file must name a file in that same folder ("Config.h"), never
# one in a folder below or above it ("sinks/X.h", "../support/X.h"). Every
# other header comes through an include root, where the build decides what
# a target may see.
#
# Two halves, one file:
#   include(cmake/IncludeCheck.cmake) then tarvik_check_includes() at the end
#     of the top-level CMakeLists: a target include_check, built with
#     everything, that reads the sources of every target of this project and
#     runs again whenever one of them changes.
#   cmake -D SOURCES_FILE=<file, one path a line> [-D STAMP=<file>] -P IncludeCheck.cmake
#     the check itself: names each bad include and fails.

if(CMAKE_SCRIPT_MODE_FILE)
  file(STRINGS ${SOURCES_FILE} sources)
  set(bad "")
  foreach(source IN LISTS sources)
    cmake_path(GET source PARENT_PATH folder)
    file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" name "${line}")
      if(name MATCHES "[/\\\\]" AND EXISTS ${folder}/${name})
        string(APPEND bad "\n  ${source}: #include \"${name}\" is found beside it, "
                          "in another folder; name it through an include root")
      endif()
    endforeach()
  endforeach()
  if(bad)
    message(FATAL_ERROR "Quoted includes that reach into another folder:${bad}")
  endif()
  if(STAMP)
    file(TOUCH ${STAMP})
  endif()
  return()
endif()

set(TARVIK_INCLUDE_CHECK_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

# The targets defined in <dir> and the folders below it, into <out>.
function(_tarvik_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    _tarvik_targets_below(${subdir} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# tarvik_check_includes()
#   The target include_check over the C and C++ sources of every target in
#   this project's folders (GoogleTest's are not ours).
function(tarvik_check_includes)
  _tarvik_targets_below(${PROJECT_SOURCE_DIR} targets)
  set(files "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY" OR type STREQUAL "UTILITY")
      continue()
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      if(source MATCHES "^\\$<" OR NOT source MATCHES "\\.(h|hpp|c|cpp)$")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir} NORMALIZE)
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${source} ours)
      if(ours AND EXISTS ${source})
        list(APPEND files ${source})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES files)
  list(SORT files)
  list(JOIN files "\n" listing)
  set(list_file ${CMAKE_BINARY_DIR}/include_check_sources.txt)
  file(CONFIGURE OUTPUT ${list_file} CONTENT "${listing}\n")
  set(stamp ${CMAKE_BINARY_DIR}/include_check.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -D SOURCES_FILE=${list_file} -D STAMP=${stamp} -P ${TARVIK_INCLUDE_CHECK_SCRIPT}
    DEPENDS ${files} ${list_file} ${TARVIK_INCLUDE_CHECK_SCRIPT}
    COMMENT "Checking that no quoted include reaches into another folder"
    VERBATIM)
  add_custom_target(include_check ALL DEPENDS ${stamp})
endfunction()
