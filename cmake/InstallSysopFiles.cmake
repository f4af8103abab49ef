# Run by `cmake --install`: the game directory's files that are the sysop's (SETUP.DAT, SCORE.DAT)
# only where there are none yet, and the wrapper with this install's paths as its defaults.
set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(game "${prefix}/${FLIPO_INSTALL_GAMEDIR}")
foreach(file SETUP.DAT SCORE.DAT)
  if(EXISTS "${game}/${file}")
    message(STATUS "Kept: ${game}/${file}")
  else()
    file(INSTALL "${FLIPO_BUILD_GAMEDIR}/${file}" DESTINATION "${game}")
  endif()
endforeach()

# The wrapper's defaults name where the door and the game directory are once installed (without
# DESTDIR, which only stages the files); FLIPO_GAME and FLIPO_DOOR still win over them.
file(READ "${FLIPO_SOURCE_DIR}/tools/flipo-door" text)
string(REPLACE ":-/srv/flipo}" ":-${CMAKE_INSTALL_PREFIX}/${FLIPO_INSTALL_GAMEDIR}}" text "${text}")
string(REPLACE ":-$GAME/flipo}" ":-${CMAKE_INSTALL_PREFIX}/${FLIPO_INSTALL_BINDIR}/flipo}" text "${text}")
set(wrapper "${prefix}/${FLIPO_INSTALL_BINDIR}/flipo-door")
message(STATUS "Installing: ${wrapper}")
file(WRITE "${wrapper}" "${text}")
file(CHMOD "${wrapper}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
     WORLD_READ WORLD_EXECUTE)
