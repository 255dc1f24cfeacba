# Runs the include check (SCRIPT) on reach/ as if it were src/: it must fail,
# name each include against the layers' direction, and none of the others.
execute_process(COMMAND ${CMAKE_COMMAND} -D LAYERS=${CMAKE_CURRENT_LIST_DIR}/reach -P ${SCRIPT}
                RESULT_VARIABLE result ERROR_VARIABLE output OUTPUT_VARIABLE output)
message("${output}")
if(result EQUAL 0)
  message(FATAL_ERROR "The include check passed a tree that goes against the layers")
endif()
foreach(named
    "protocol/Trace.cpp: #include \"relay/PointerRelay.h\""
    "relay/PointerRelay.cpp: #include \"sinks/UinputSink.h\""
    "app/Tick.cpp: #include \"linux/Headless.h\""
    "app/Tick.cpp: #include \"app/linux/Headless.h\""
    "app/linux/Headless.cpp: #include \"../Config.h\""
    "extra/Thing.h: src/extra/ is no layer")
  string(FIND "${output}" "${named}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "The include check did not name ${named}")
  endif()
endforeach()
foreach(fine
    "protocol/Trace.cpp: #include \"Trace.h\""
    "protocol/Trace.cpp: #include \"common/Made.h\""
    "protocol/Trace.cpp: #include \"protocol/PollCycle.h\""
    "relay/PointerRelay.cpp: #include \"protocol/PollCycle.h\""
    "app/Tick.cpp: #include \"serial/Serial.h\""
    "app/linux/Headless.cpp: #include \"app/Config.h\""
    "app/linux/Headless.cpp: #include \"sinks/UinputSink.h\"")
  string(FIND "${output}" "${fine}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "The include check named ${fine}, which is fine")
  endif()
endforeach()
