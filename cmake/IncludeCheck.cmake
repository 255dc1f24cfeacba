# The direction of the layers. src/ is the one include root of the host's
# layers (cmake/Layers.cmake), so whatever sees one layer's headers sees them
# all: the link stops a layer that calls into one it does not link, not one
# that only includes a header of it. So the build reads the quoted includes
# under src/: an include that names a folder must name the file's own or one
# the table lets it use. A name without a folder ("Config.h") is the file's
# own folder's or comes through an include root its target was given. Hence
# a folder beside or below the file's ("linux/Headless.h" from src/app/) and
# one above it ("../Config.h") are no layer's, and fail.
#
#   files in src/            may include from
set(may_include_common   "")
set(may_include_protocol common)
set(may_include_relay    protocol common)
set(may_include_sinks    relay protocol common)
set(may_include_serial   protocol common)
set(may_include_app      sinks serial relay protocol common)
# The board's verbs, portable, and the uploader for the boards' boot code.
set(may_include_app/board        app/board/upload app serial relay protocol common)
set(may_include_app/board/upload serial protocol common)
# The faces, above the app.
set(faces app/board app/board/upload app sinks serial relay protocol common)
set(may_include_app/linux ${faces})
set(may_include_app/qt    ${faces})
set(may_include_app/win32 ${faces})
#
# include(cmake/IncludeCheck.cmake) adds the target include_check, built with
# everything; it runs again whenever a file under src/ changes.
# cmake -D LAYERS=<folder> [-D STAMP=<file>] -P IncludeCheck.cmake is the
# check itself, on the folder given as src/: it names each include that goes
# against the table, and fails.

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_minimum_required(VERSION 3.25)
  file(GLOB_RECURSE sources RELATIVE ${LAYERS} ${LAYERS}/*.h ${LAYERS}/*.cpp)
  set(bad "")
  foreach(source IN LISTS sources)
    cmake_path(GET source PARENT_PATH layer)
    if(NOT DEFINED may_include_${layer})
      string(APPEND bad "\n  ${source}: src/${layer}/ is no layer of cmake/IncludeCheck.cmake's table")
      continue()
    endif()
    file(STRINGS ${LAYERS}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" name "${line}")
      cmake_path(GET name PARENT_PATH folder)
      if(folder AND NOT folder STREQUAL layer AND NOT folder IN_LIST may_include_${layer})
        list(JOIN may_include_${layer} ", " allowed)
        string(APPEND bad "\n  ${source}: #include \"${name}\" (${layer}/ includes from: ${allowed})")
      endif()
    endforeach()
  endforeach()
  if(bad)
    message(FATAL_ERROR "Includes against the direction of the layers:${bad}")
  endif()
  if(STAMP)
    file(TOUCH ${STAMP})
  endif()
  return()
endif()

file(GLOB_RECURSE layer_files CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.h ${PROJECT_SOURCE_DIR}/src/*.cpp)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/include_check.stamp
  COMMAND ${CMAKE_COMMAND} -D LAYERS=${PROJECT_SOURCE_DIR}/src -D STAMP=${CMAKE_BINARY_DIR}/include_check.stamp
          -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS ${layer_files} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Checking the direction of the layers' includes"
  VERBATIM)
add_custom_target(include_check ALL DEPENDS ${CMAKE_BINARY_DIR}/include_check.stamp)
