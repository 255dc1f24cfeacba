# The portable layers, each a library of its own:
#
#   tarvik_common    src/common    small header-only helpers any layer may use (Made)
#   tarvik_protocol  src/protocol  the poll exchange and its types
#   tarvik_relay     src/relay     scaling, sub-pixel carry, button edges
#   tarvik_app       src/app       Config, where config.ini is, the tick, the adapter line
#
# and beside them, in the top-level CMakeLists and src/sinks: tarvik_serial,
# tarvik_startup and tarvik_sinks.
#
# src/ is the one include root of them all, carried by tarvik_common, so an
# include names the layer ("protocol/PollCycle.h", "relay/PointerRelay.h").
# Each layer links only the layers it uses, so code that calls into a layer
# it does not link fails the link. A header alone links nothing: the
# direction of the includes themselves is checked by cmake/IncludeCheck.cmake.

# Headers every layer may include ("common/Made.h"), and the include root:
# no code to build, so one target serves every variant of the layers below.
add_library(tarvik_common INTERFACE
  ${PROJECT_SOURCE_DIR}/src/common/Made.h)
target_include_directories(tarvik_common INTERFACE ${PROJECT_SOURCE_DIR}/src)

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
    ${src}/protocol/PollCycle.h
    ${src}/protocol/PollCycle.cpp
    ${src}/protocol/Handshake.h
    ${src}/protocol/Handshake.cpp
    ${src}/protocol/StickSettings.h
    ${src}/protocol/StickSettings.cpp
    ${src}/protocol/Trace.h
    ${src}/protocol/Trace.cpp)
  target_link_libraries(tarvik_protocol${suffix} PUBLIC tarvik_wire tarvik_common)

  add_library(tarvik_relay${suffix} STATIC
    ${src}/relay/PointerRelay.h
    ${src}/relay/PointerRelay.cpp
    ${src}/relay/ButtonScroll.h
    ${src}/relay/ButtonScroll.cpp
    ${src}/relay/WheelNotches.h)
  target_link_libraries(tarvik_relay${suffix} PUBLIC tarvik_protocol${suffix} tarvik_common)

  add_library(tarvik_app${suffix} STATIC
    ${src}/app/Config.h
    ${src}/app/Config.cpp
    ${src}/app/${TARVIK_CONFIG_FILE_SOURCE}
    ${src}/app/Tick.h
    ${src}/app/Tick.cpp
    ${src}/app/AdapterLine.h
    ${src}/app/AdapterLine.cpp
    ${src}/app/Session.h
    ${src}/app/Session.cpp
    ${src}/app/StickSession.h
    ${src}/app/StickSession.cpp
    ${src}/app/PollGrid.h
    ${src}/app/PollGrid.cpp
    ${src}/app/RefreshLimit.h
    ${src}/app/RefreshLimit.cpp
    ${src}/app/TraceRecorder.h
    ${src}/app/TraceRecorder.cpp
    ${src}/app/Notice.h
    ${src}/app/Notice.cpp
    ${src}/app/Poller.h
    ${src}/app/Poller.cpp
    ${src}/app/PollerTrace.cpp
    ${src}/app/Exception.h
    ${src}/app/FormLayout.h
    ${src}/app/TickObserver.h)
  target_link_libraries(tarvik_app${suffix} PUBLIC tarvik_relay${suffix} tarvik_protocol${suffix} tarvik_common)

  foreach(layer protocol relay app)
    target_compile_options(tarvik_${layer}${suffix} PRIVATE ${arg_COMPILE_OPTIONS})
  endforeach()
endfunction()
