# cmake -D HEX=<file> -D OUT=<file.cpp> [-D AVR_SOURCE_DIR=<dir> -D AVR_CMAKE=<cmake>] -P ShippedFirmware.cmake
#
# Writes OUT, the firmware tarvik.exe ships (src/app/win32/WinBoard.h's
# kBuiltInFirmware): HEX's Intel hex text as it is, which --flash reads with
# the program's one hex reader. OUT is rewritten only when the text changed.
# With AVR_SOURCE_DIR, HEX is the avr preset's, built there first: the preset
# configured once (build/avr), then built, as each build of the Windows
# program asks.
if(AVR_SOURCE_DIR)
  set(steps "--build|--preset|avr")
  if(NOT EXISTS ${AVR_SOURCE_DIR}/build/avr/CMakeCache.txt)
    set(steps "--preset|avr" ${steps})
  endif()
  foreach(step IN LISTS steps)
    string(REPLACE "|" ";" step "${step}")
    execute_process(COMMAND ${AVR_CMAKE} ${step} WORKING_DIRECTORY ${AVR_SOURCE_DIR} RESULT_VARIABLE failed
                    OUTPUT_VARIABLE said ERROR_VARIABLE said)
    if(failed)
      list(JOIN step " " shown)
      message(FATAL_ERROR "${said}\nThe adapter's firmware for tarvik.exe did not build with the avr preset (cmake "
        "${shown}). It needs gcc-avr, binutils-avr and avr-libc (as root: bash scripts/install-deps.sh); then "
        "cmake --preset avr && cmake --build --preset avr")
    endif()
  endforeach()
endif()
if(NOT EXISTS ${HEX})
  message(FATAL_ERROR "No firmware for tarvik.exe at ${HEX}")
endif()
file(READ ${HEX} text)
if(text MATCHES "\\)hex\"")
  message(FATAL_ERROR "${HEX} holds what ends the raw string it goes into")
endif()
set(cpp "// Made by cmake/ShippedFirmware.cmake from the adapter's tarvik-adapter.hex.\n#include \"WinBoard.h\"\n\nconst char kBuiltInFirmware[] = R\"hex(${text})hex\";\n")
if(EXISTS ${OUT})
  file(READ ${OUT} old)
endif()
if(NOT old STREQUAL cpp)
  file(WRITE ${OUT} "${cpp}")
endif()
