# The Debian packages, made with `cpack -G DEB` in the build folder: "glyphbox" (the
# programs, the sample door folder, manual pages, documents) and "zephyr-kit-dev" (the
# kit's headers, libraries, CMake package and pkg-config file, for door authors).
set(CPACK_PACKAGE_NAME glyphbox)
set(CPACK_PACKAGE_VENDOR "GlyphBox developers")
set(CPACK_PACKAGE_CONTACT "GlyphBox developers <glyphbox@localhost>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_ALL door kit)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DOOR_PACKAGE_NAME glyphbox)
set(CPACK_DEBIAN_DOOR_DESCRIPTION
  "ANSI art viewer door for bulletin-board systems\nGlyphBox shows a menu of eight art files to one caller on a serial line or a\nsocket, mirrors the call on the sysop's screen and writes the host BBS's records back.\nIncludes zephyr-drop (drop files and node records), zephyr-console (the sysop's console\nin a terminal or a browser) and zephyr-call (a caller's terminal).")
set(CPACK_DEBIAN_KIT_PACKAGE_NAME zephyr-kit-dev)
set(CPACK_DEBIAN_KIT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_KIT_PACKAGE_DEPENDS "libncurses-dev, libtelnet-dev, pkg-config")
set(CPACK_DEBIAN_KIT_DESCRIPTION
  "ZEPHYR door kit 2.67: headers and static libraries for writing doors\nThe kit GlyphBox is built on: start-up, the writer with colour and macro codes,\nscreen files, key input, the status bar, host BBS records and the exit path.")
set(CPACK_COMPONENT_DOOR_DISPLAY_NAME "GlyphBox door")
set(CPACK_COMPONENT_KIT_DISPLAY_NAME "ZEPHYR door kit")
include(CPack)
