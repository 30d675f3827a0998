# Installing the programs, the sample configuration and art, the manual pages and the
# documents (component "door"), as a Linux program is installed: CMAKE_INSTALL_PREFIX
# (default /usr/local) and the GNU directory names below it.
include(GNUInstallDirs)

install(TARGETS glyphbox zephyr-drop zephyr-console RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT door)
# The caller's terminal is installed when this tree builds it; checked once every folder
# has been read, so it may be defined in any of them.
function(glyphbox_install_caller_terminal)
  if(TARGET zephyr-call)
    install(TARGETS zephyr-call RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT door)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL glyphbox_install_caller_terminal)

# The sample door folder (GLYPHBOX.CFG, its art, the sample node): a sysop copies it to a
# folder of their own, since the door reads its configuration from the current directory
# and writes the node's records back.
install(DIRECTORY share/glyphbox/ DESTINATION ${CMAKE_INSTALL_DATADIR}/glyphbox COMPONENT door
  PATTERN "*.sh" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                             WORLD_READ WORLD_EXECUTE)

# Every manual page of man/ (the glob is checked again at each build, so a page added
# later is installed too).
file(GLOB glyphbox_man_pages CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/man/*.1)
install(FILES ${glyphbox_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT door)

install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT door)
# Under docs/ beside the README, so the README's links hold in the installed copy too.
install(DIRECTORY docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs COMPONENT door
  FILES_MATCHING PATTERN "*.md" PATTERN "kit-guide.md" EXCLUDE)
# Examples of starting a node from systemd and inetd.
install(DIRECTORY examples/systemd/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/systemd
  COMPONENT door)
