# Run at install time (cmake/Packaging.cmake), so that installing or making
# the packages also builds what they carry of the adapter's firmware:
# tarvik-adapter.hex and the Arduino sketch, with the avr preset in
# TARVIK_SOURCE_DIR/build/avr: configured each time (a second or so; a
# configure that failed for want of avr-gcc leaves a tree that would not
# build), then built. TARVIK_CMAKE is the cmake to run it with.
foreach(step "--preset|avr" "--build|--preset|avr")
  string(REPLACE "|" ";" step "${step}")
  list(JOIN step " " shown)
  message(STATUS "The adapter's firmware: cmake ${shown}")
  execute_process(COMMAND ${TARVIK_CMAKE} ${step} WORKING_DIRECTORY ${TARVIK_SOURCE_DIR} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "The adapter's firmware did not build with the avr preset (cmake ${shown}). It needs "
      "gcc-avr, binutils-avr and avr-libc (as root: bash scripts/install-deps.sh demo firmware); then "
      "cmake --preset avr && cmake --build --preset avr")
  endif()
endforeach()
