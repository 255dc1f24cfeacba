# The portable layers, each a library of its own:
#
#   tarvik_common    src/common    small header-only helpers any layer may use (Made)
#   tarvik_protocol  src/protocol  the poll exchange and its types
#   tarvik_relay     src/relay     scaling, sub-pixel carry, button edges (not the sinks)
#   tarvik_app       src/app       Config, where config.ini is, the tick, the adapter line
#
# Each links what it uses and shows the targets that link it its own headers
# and no others, so that a wrong include fails the build: relay/ including
# app/, or protocol/ including relay/, finds no such file.
#
# Includes name the layer ("protocol/PollCycle.h"), so a layer's include root
# must hold a protocol/ folder, yet src/ holds every layer at once. Each layer
# gets a root of its own in the build tree instead, with a symbolic link to
# each of its headers (the headers themselves stay in src/). A header joins
# its layer by being listed among the layer's sources.

set(TARVIK_LAYER_ROOT ${CMAKE_BINARY_DIR}/layers)
# Links of headers that have left a layer go with each configure.
file(REMOVE_RECURSE ${TARVIK_LAYER_ROOT})

# tarvik_layer_headers(<target> <layer> <prefix>)
#   Makes <layer>'s include root: <prefix>/<name>.h for each .h among
#   <target>'s sources, and hands it to <target> and its users. Targets that
#   share the headers (a variant built with other flags) share the root.
function(tarvik_layer_headers target layer prefix)
  set(root ${TARVIK_LAYER_ROOT}/${layer})
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.h$")
      cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${source_dir})
      cmake_path(GET source FILENAME name)
      if(NOT EXISTS ${root}/${prefix}/${name})
        file(MAKE_DIRECTORY ${root}/${prefix})
        file(CREATE_LINK ${source} ${root}/${prefix}/${name} SYMBOLIC)
      endif()
    endif()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# Headers every layer may include ("common/Made.h"): no code to build, so one
# target serves every variant of the layers below.
add_library(tarvik_common INTERFACE ${PROJECT_SOURCE_DIR}/src/common/Made.h)
tarvik_layer_headers(tarvik_common tarvik_common common)

# Where config.ini is looked for (the current directory, asked of the OS) and
# how it is read.
if(WIN32)
  set(TARVIK_CONFIG_FILE_SOURCE ConfigFile_win32.cpp)
else()
  set(TARVIK_CONFIG_FILE_SOURCE ConfigFile_posix.cpp)
endif()

# tarvik_core_layers(<suffix> [COMPILE_OPTIONS <option>...])
#   Adds tarvik_protocol<suffix>, tarvik_relay<suffix> and tarvik_app<suffix>,
#   their own sources compiled with the options given. Without a suffix: the
#   layers every program links. With one: the same code built another way for
#   a test (doubles on the x87 unit, the fuzzer's coverage counters).
function(tarvik_core_layers suffix)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "COMPILE_OPTIONS")
  set(src ${PROJECT_SOURCE_DIR}/src)

  add_library(tarvik_protocol${suffix} STATIC
    ${src}/protocol/PollCycle.h ${src}/protocol/PollCycle.cpp
    ${src}/protocol/Handshake.h ${src}/protocol/Handshake.cpp
    ${src}/protocol/Trace.h ${src}/protocol/Trace.cpp)
  tarvik_layer_headers(tarvik_protocol${suffix} tarvik_protocol protocol)
  target_link_libraries(tarvik_protocol${suffix} PUBLIC tarvik_wire tarvik_common)

  add_library(tarvik_relay${suffix} STATIC
    ${src}/relay/PointerRelay.h ${src}/relay/PointerRelay.cpp
    ${src}/relay/ButtonScroll.h ${src}/relay/ButtonScroll.cpp
    ${src}/relay/WheelNotches.h)
  tarvik_layer_headers(tarvik_relay${suffix} tarvik_relay relay)
  target_link_libraries(tarvik_relay${suffix} PUBLIC tarvik_protocol${suffix} tarvik_common)

  add_library(tarvik_app${suffix} STATIC
    ${src}/app/Config.h ${src}/app/Config.cpp ${src}/app/${TARVIK_CONFIG_FILE_SOURCE}
    ${src}/app/Tick.h ${src}/app/Tick.cpp
    ${src}/app/AdapterLine.h ${src}/app/AdapterLine.cpp ${src}/app/Session.h ${src}/app/Session.cpp
    ${src}/app/PollGrid.h ${src}/app/PollGrid.cpp ${src}/app/RefreshLimit.h ${src}/app/RefreshLimit.cpp
    ${src}/app/TraceRecorder.h ${src}/app/TraceRecorder.cpp
    ${src}/app/Notice.h ${src}/app/Notice.cpp ${src}/app/Poller.h ${src}/app/Poller.cpp
    ${src}/app/PollerTrace.cpp
    ${src}/app/Exception.h ${src}/app/FormLayout.h ${src}/app/TickObserver.h)
  tarvik_layer_headers(tarvik_app${suffix} tarvik_app app)
  target_link_libraries(tarvik_app${suffix} PUBLIC tarvik_relay${suffix} tarvik_protocol${suffix} tarvik_common)

  foreach(layer protocol relay app)
    target_compile_options(tarvik_${layer}${suffix} PRIVATE ${arg_COMPILE_OPTIONS})
  endforeach()
endfunction()
