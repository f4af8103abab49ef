# What `cmake --install BUILD --prefix P` lays out for a sysop:
#   P/bin/flipo, P/bin/flipo-setup      the door and its setup tool
#   P/bin/flipo-door                     the wrapper, its game directory and door filled in
#   P/<FLIPO_INSTALL_GAMEDIR>/           the game directory's files, without a drop file
#   P/share/doc/flipo/                   README.md, docs/, the examples (systemd, reverse proxy)
# A game directory already there keeps its SETUP.DAT and SCORE.DAT (the sysop's), its players
# and rooms; the game's own files (resources, screens, help) are replaced by this build's.
include(GNUInstallDirs)
set(FLIPO_INSTALL_GAMEDIR "game" CACHE STRING "The game directory, relative to the install prefix")

install(TARGETS flipo flipo-setup RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The files keep the build's fixed stamps: the terminals' signatures of them stay what they are.
install(DIRECTORY ${CMAKE_BINARY_DIR}/gamedir/ DESTINATION ${FLIPO_INSTALL_GAMEDIR}
        USE_SOURCE_PERMISSIONS
        PATTERN "SETUP.DAT" EXCLUDE PATTERN "SCORE.DAT" EXCLUDE
        REGEX "/[Dd][Oo][Oo][Rr](32)?[.][Ss][Yy][Ss]$" EXCLUDE)

install(CODE "
  set(FLIPO_SOURCE_DIR \"${CMAKE_SOURCE_DIR}\")
  set(FLIPO_BUILD_GAMEDIR \"${CMAKE_BINARY_DIR}/gamedir\")
  set(FLIPO_INSTALL_GAMEDIR \"${FLIPO_INSTALL_GAMEDIR}\")
  set(FLIPO_INSTALL_BINDIR \"${CMAKE_INSTALL_BINDIR}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/InstallSysopFiles.cmake)

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}
        PATTERN "screens" EXCLUDE PATTERN "screenshots" EXCLUDE)
