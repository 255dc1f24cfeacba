# Preprocesses one-line files with the firmware's include roots (ROOTS, split
# by "|") and the host's compiler (CXX): the wire header must be found, the
# host program's other headers must not.
string(REPLACE "|" ";" ROOTS "${ROOTS}")
set(flags "")
foreach(root IN LISTS ROOTS)
  list(APPEND flags -I${root})
endforeach()
file(MAKE_DIRECTORY ${WORK})

function(finds header out)
  string(MAKE_C_IDENTIFIER ${header} name)
  file(WRITE ${WORK}/${name}.cpp "#include \"${header}\"\n")
  execute_process(COMMAND ${CXX} -E ${flags} ${WORK}/${name}.cpp
                  RESULT_VARIABLE result ERROR_VARIABLE error OUTPUT_QUIET)
  if(result EQUAL 0)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
    message("${header}: ${error}")
  endif()
endfunction()

finds(protocol/Wire.h found)
if(NOT found)
  message(FATAL_ERROR "The firmware does not find protocol/Wire.h through its roots: ${ROOTS}")
endif()
foreach(header protocol/PollCycle.h relay/PointerRelay.h app/Config.h common/Made.h serial/Serial.h)
  finds(${header} found)
  if(found)
    message(FATAL_ERROR "The firmware reaches ${header} through its roots: ${ROOTS}")
  endif()
endforeach()
