# The adapter's firmware: an ATmega328P at 16 MHz (Arduino Uno, Nano, Pro
# Mini), with Debian's gcc-avr, binutils-avr and avr-libc.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR avr)

set(CMAKE_C_COMPILER avr-gcc)
set(CMAKE_CXX_COMPILER avr-g++)
set(CMAKE_ASM_COMPILER avr-gcc)
set(CMAKE_OBJCOPY avr-objcopy CACHE FILEPATH "")
set(CMAKE_SIZE avr-size CACHE FILEPATH "")

set(TARVIK_AVR_MCU atmega328p)
set(TARVIK_AVR_F_CPU 16000000UL)
set(CMAKE_C_FLAGS_INIT "-mmcu=${TARVIK_AVR_MCU} -DF_CPU=${TARVIK_AVR_F_CPU}")
set(CMAKE_CXX_FLAGS_INIT "-mmcu=${TARVIK_AVR_MCU} -DF_CPU=${TARVIK_AVR_F_CPU}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-mmcu=${TARVIK_AVR_MCU}")

# No operating system to run a test program on.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
