# Cross build for Windows with Debian's mingw-w64, win32 thread model: the
# posix model's runtime (winpthreads) imports GetTickCount64 and so keeps the
# exe from loading on anything older than Vista.
#
# TARVIK_MINGW_PROCESSOR picks the target: i686 (32-bit, the release build)
# or x86_64 (64-bit, the build the tests run under wine64).
set(TARVIK_MINGW_PROCESSOR i686 CACHE STRING "Windows target processor: i686 or x86_64")
set_property(CACHE TARVIK_MINGW_PROCESSOR PROPERTY STRINGS i686 x86_64)
if(NOT TARVIK_MINGW_PROCESSOR MATCHES "^(i686|x86_64)$")
  message(FATAL_ERROR "TARVIK_MINGW_PROCESSOR is ${TARVIK_MINGW_PROCESSOR}; it must be i686 or x86_64")
endif()
# try_compile's test projects read this file too, and need the same choice.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARVIK_MINGW_PROCESSOR)

set(_tarvik_triplet ${TARVIK_MINGW_PROCESSOR}-w64-mingw32)
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${TARVIK_MINGW_PROCESSOR})
set(CMAKE_C_COMPILER ${_tarvik_triplet}-gcc-win32)
set(CMAKE_CXX_COMPILER ${_tarvik_triplet}-g++-win32)
set(CMAKE_RC_COMPILER ${_tarvik_triplet}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_tarvik_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
