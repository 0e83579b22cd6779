# Run by "cmake --install": writes the .desktop file with the program's installed path, so that the
# path follows the prefix given at install time (a packager's DESTDIR is not part of it).
# Expects VELMORA_DESKTOP_TEMPLATE, VELMORA_STAGING_DIR (in the build tree), VELMORA_BINDIR and
# VELMORA_DATADIR (relative to the prefix, or absolute).
if(IS_ABSOLUTE "${VELMORA_BINDIR}")
  set(VELMORA_EXEC "${VELMORA_BINDIR}/velmora-web-extensions")
else()
  set(VELMORA_EXEC "${CMAKE_INSTALL_PREFIX}/${VELMORA_BINDIR}/velmora-web-extensions")
endif()
# The Exec key quotes a path with spaces; a path needing more than that is refused.
if(VELMORA_EXEC MATCHES "[\"`$\\\\%]")
  message(FATAL_ERROR "Cannot name ${VELMORA_EXEC} in a .desktop file")
endif()
if(VELMORA_EXEC MATCHES " ")
  set(VELMORA_EXEC "\"${VELMORA_EXEC}\"")
endif()
configure_file("${VELMORA_DESKTOP_TEMPLATE}" "${VELMORA_STAGING_DIR}/velmora-web-extensions.desktop" @ONLY)
if(IS_ABSOLUTE "${VELMORA_DATADIR}")
  set(_velmora_applications "${VELMORA_DATADIR}/applications")
else()
  set(_velmora_applications "${CMAKE_INSTALL_PREFIX}/${VELMORA_DATADIR}/applications")
endif()
file(INSTALL "${VELMORA_STAGING_DIR}/velmora-web-extensions.desktop" DESTINATION "${_velmora_applications}")
