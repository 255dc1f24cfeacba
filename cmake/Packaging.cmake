# What gets installed, and the packages made from it with CPack:
#
#   cmake --build --preset linux-release --target package
#     build/linux-release/tarvik_<version>_<arch>.deb (the program) and
#     build/linux-release/tarvik-adapter-sim_<version>_<arch>.deb (the simulator),
#     their dependencies found by dpkg-shlibdeps, and
#     build/linux-release/tarvik-uinput-access_<version>_all.deb (the udev rule
#     that opens /dev/uinput to the user at the seat, installed only on purpose)
#   cmake --build --preset windows-x86 --target package
#     build/windows-x86/tarvik-<version>-windows-i686.zip: tarvik.exe,
#     config.ini, README.txt and LICENSE.txt, texts with CRLF line ends; the
#     adapter guide as a page any browser shows, adapter.html (made from
#     docs/adapter.md with Debian's python3-markdown) with its picture
#     adapter-wiring.svg; and the adapter's firmware, tarvik-adapter.hex and
#     the Arduino IDE's sketch folder TarvikAdapter/
#
# packaging/linux/tarvik.png is tarvik.svg drawn at 48 pixels:
#   rsvg-convert -w 48 -h 48 tarvik.svg -o tarvik.png

set(TARVIK_PACKAGE_MAINTAINER "Tarvik maintainers <tarvik@example.org>"
    CACHE STRING "Maintainer of the Debian packages, as \"Name <address>\"")

set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(TARVIK_VERSION ${PROJECT_VERSION})
set(TARVIK_MAINTAINER ${TARVIK_PACKAGE_MAINTAINER})
set(TARVIK_PACKAGE_DIR ${CMAKE_BINARY_DIR}/package)

set(CPACK_PACKAGE_NAME tarvik)
set(CPACK_PACKAGE_VENDOR Tarvik)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${TARVIK_PACKAGE_MAINTAINER})
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR})

# The adapter's firmware, for flashing a board (docs/adapter.md):
# tarvik-adapter.hex and, beside it, the Arduino IDE's sketch folder
# TarvikAdapter/, both made by the avr preset. Installing, and so making the
# packages, builds them with that preset first (another compiler, so another
# build tree: build/avr), unless TARVIK_ADAPTER_HEX names a firmware built
# elsewhere (TARVIK_ADAPTER_HEX is set in the top-level CMakeLists.txt:
# tarvik.exe carries it built in).
cmake_path(GET TARVIK_ADAPTER_HEX PARENT_PATH _tarvik_firmware_dir)
set(TARVIK_ADAPTER_SKETCH ${_tarvik_firmware_dir}/TarvikAdapter)
if(TARVIK_ADAPTER_HEX STREQUAL _tarvik_avr_hex)
  if(WIN32)
    set(_tarvik_firmware_component "")
  else()
    set(_tarvik_firmware_component COMPONENT tarvik)
  endif()
  install(CODE "set(TARVIK_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
set(TARVIK_CMAKE \"${CMAKE_COMMAND}\")
include(\"${PROJECT_SOURCE_DIR}/cmake/FirmwareForPackages.cmake\")"
          ${_tarvik_firmware_component})
endif()

if(WIN32)
  # Notepad before Windows 10 shows a file with bare LF line ends as one line.
  configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/README.txt ${TARVIK_PACKAGE_DIR}/README.txt
                 @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/config.ini ${TARVIK_PACKAGE_DIR}/config.ini
                 @ONLY NEWLINE_STYLE CRLF)
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${TARVIK_PACKAGE_DIR}/LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
  # The wiring guide, made when the zip is: only packaging needs python3-markdown.
  set(TARVIK_MARKDOWN_PYTHON /usr/bin/python3 CACHE FILEPATH
      "The Python that has Debian's python3-markdown, which makes the zip's adapter.html")
  install(CODE "execute_process(COMMAND \"${TARVIK_MARKDOWN_PYTHON}\"
    \"${PROJECT_SOURCE_DIR}/packaging/windows/adapter_page.py\" \"Tarvik ${PROJECT_VERSION}: building the adapter\"
    \"${PROJECT_SOURCE_DIR}/docs/adapter.md\" \"${TARVIK_PACKAGE_DIR}/adapter.html\" RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR \"adapter.html could not be made from docs/adapter.md: it needs python3-markdown (as root: \"
    \"bash scripts/install-deps.sh release)\")
endif()")
  install(TARGETS tarvik RUNTIME DESTINATION .)
  install(FILES ${TARVIK_PACKAGE_DIR}/config.ini ${TARVIK_PACKAGE_DIR}/README.txt ${TARVIK_PACKAGE_DIR}/LICENSE.txt
          ${TARVIK_PACKAGE_DIR}/adapter.html ${PROJECT_SOURCE_DIR}/docs/adapter-wiring.svg ${TARVIK_ADAPTER_HEX}
          DESTINATION .)
  install(DIRECTORY ${TARVIK_ADAPTER_SKETCH} DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME tarvik-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR})
else()
  # Manual pages and changelogs are installed compressed, without a time
  # stamp in the gzip header so that the package is the same on every build.
  set(_tarvik_gz)
  foreach(doc tarvik.1 tarvik-adapter-sim.1 changelog)
    configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/${doc} ${TARVIK_PACKAGE_DIR}/${doc} @ONLY)
    add_custom_command(OUTPUT ${TARVIK_PACKAGE_DIR}/${doc}.gz
      COMMAND gzip -9 -n -k -f ${TARVIK_PACKAGE_DIR}/${doc}
      DEPENDS ${TARVIK_PACKAGE_DIR}/${doc}
      VERBATIM)
    list(APPEND _tarvik_gz ${TARVIK_PACKAGE_DIR}/${doc}.gz)
  endforeach()
  add_custom_target(tarvik_package_docs ALL DEPENDS ${_tarvik_gz})

  # tarvik: the program, its service and what they need. It gives no user a
  # new right: the window injects through XTest on X11, and the service runs
  # as root.
  install(TARGETS tarvik RUNTIME DESTINATION bin COMPONENT tarvik)
  install(FILES packaging/linux/tarvik-uinput.conf DESTINATION lib/modules-load.d RENAME tarvik.conf
          COMPONENT tarvik)
  install(FILES packaging/linux/tarvik.service DESTINATION lib/systemd/system COMPONENT tarvik)
  install(FILES packaging/linux/tarvik.desktop DESTINATION share/applications COMPONENT tarvik)
  install(FILES packaging/linux/tarvik.svg DESTINATION share/icons/hicolor/scalable/apps COMPONENT tarvik)
  install(FILES packaging/linux/tarvik.png DESTINATION share/icons/hicolor/48x48/apps COMPONENT tarvik)
  install(FILES ${TARVIK_PACKAGE_DIR}/tarvik.1.gz DESTINATION share/man/man1 COMPONENT tarvik)
  install(FILES packaging/config.ini packaging/linux/copyright ${TARVIK_PACKAGE_DIR}/changelog.gz
          docs/adapter.md docs/adapter-wiring.svg
          DESTINATION share/doc/tarvik COMPONENT tarvik)
  install(FILES ${TARVIK_ADAPTER_HEX} DESTINATION share/tarvik/firmware COMPONENT tarvik)
  install(DIRECTORY ${TARVIK_ADAPTER_SKETCH} DESTINATION share/tarvik/firmware COMPONENT tarvik)

  # tarvik-adapter-sim: the simulator, for trying Tarvik without the adapter.
  install(TARGETS tarvik-adapter-sim RUNTIME DESTINATION bin COMPONENT sim)
  install(FILES ${TARVIK_PACKAGE_DIR}/tarvik-adapter-sim.1.gz DESTINATION share/man/man1 COMPONENT sim)
  install(FILES packaging/linux/copyright ${TARVIK_PACKAGE_DIR}/changelog.gz
          DESTINATION share/doc/tarvik-adapter-sim COMPONENT sim)

  # tarvik-uinput-access: /dev/uinput for the user at the seat, which the
  # window needs on Wayland and at the console. Any program of that user can
  # then make input devices, a keyboard too, so it is a package of its own.
  install(FILES packaging/udev/70-tarvik-uinput.rules DESTINATION lib/udev/rules.d COMPONENT uinput)
  install(FILES packaging/linux/copyright ${TARVIK_PACKAGE_DIR}/changelog.gz
          DESTINATION share/doc/tarvik-uinput-access COMPONENT uinput)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL tarvik sim uinput)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TARVIK_PACKAGE_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

  set(CPACK_DEBIAN_TARVIK_PACKAGE_NAME tarvik)
  set(CPACK_DEBIAN_TARVIK_DESCRIPTION
"PS/2 mouse on a serial adapter as the computer's mouse
Tarvik polls a small adapter on a serial port every 10 ms and turns the
PS/2 mouse behind it into input on this computer: motion scaled by a
sensitivity, the wheel and three buttons, through a uinput virtual mouse
(X11, Wayland and the console) or XTest.

A small always-on-top window shows what the adapter reports, the pointer
position and the held buttons. Without a window (--no-window, or the
tarvik service) it works at the console and before login.")
  # The Wayland platform plugin lets the window show natively on a Wayland
  # desktop. Recommended, as Debian's Qt 6 programs have it: apt installs it
  # by default, and without it the window still shows through XWayland (and
  # still injects through the virtual mouse, since WAYLAND_DISPLAY is set);
  # --no-window needs no Qt platform at all.
  # avrdude: the way docs/adapter.md gives to flash a board by hand;
  # tarvik --flash has an uploader of its own and needs nothing of it.
  set(CPACK_DEBIAN_TARVIK_PACKAGE_RECOMMENDS "qt6-wayland, avrdude")
  # The window reaches its xdg_toplevel through Qt's platform native
  # interface, a QPA class (src/app/qt/NoMaximise.cpp): Debian ties a program
  # that uses Qt's private headers to the Qt build it was made with.
  find_package(Qt6 REQUIRED COMPONENTS Core)
  set(CPACK_DEBIAN_TARVIK_PACKAGE_DEPENDS "qt6-base-abi (= ${Qt6Core_VERSION})")
  set(CPACK_DEBIAN_TARVIK_PACKAGE_SUGGESTS tarvik-adapter-sim)
  # No postrm: with neither conffiles nor a postrm, dpkg -r leaves nothing of
  # the package behind, not even its entry in the "config-files" state.
  set(CPACK_DEBIAN_TARVIK_PACKAGE_CONTROL_EXTRA
      ${PROJECT_SOURCE_DIR}/packaging/linux/maintainer/postinst
      ${PROJECT_SOURCE_DIR}/packaging/linux/maintainer/prerm)

  set(CPACK_DEBIAN_SIM_PACKAGE_NAME tarvik-adapter-sim)
  set(CPACK_DEBIAN_SIM_DESCRIPTION
"simulator of Tarvik's serial PS/2 mouse adapter
tarvik-adapter-sim plays the adapter that Tarvik polls, on a
pseudo-terminal: scripted replies, a demonstration circle, steps fed live
through a FIFO, and a log of every poll. It lets Tarvik be tried and
tested without the hardware.")

  set(CPACK_DEBIAN_UINPUT_PACKAGE_NAME tarvik-uinput-access)
  set(CPACK_DEBIAN_UINPUT_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_UINPUT_PACKAGE_DEPENDS "tarvik (= ${PROJECT_VERSION})")
  # setfacl takes the access back when the package goes.
  set(CPACK_DEBIAN_UINPUT_PACKAGE_RECOMMENDS acl)
  set(CPACK_DEBIAN_UINPUT_DESCRIPTION
"/dev/uinput for the user at the seat, for Tarvik's window
Tarvik's window injects through XTest in an X11 session and needs nothing
more there; its service runs as root. On Wayland and at the console the
window makes a virtual mouse through /dev/uinput, which this package's udev
rule opens to the user logged in at the seat.

That is a real right: while it is installed, any program of that user can
create input devices, a keyboard included, and type into other sessions.
Install it only where the window is wanted on Wayland or at the console.
Removing the package takes the access back at once.")
  set(CPACK_DEBIAN_UINPUT_PACKAGE_CONTROL_EXTRA
      ${PROJECT_SOURCE_DIR}/packaging/linux/maintainer-uinput-access/postinst
      ${PROJECT_SOURCE_DIR}/packaging/linux/maintainer-uinput-access/prerm)
endif()

include(CPack)
