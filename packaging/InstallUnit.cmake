# Run at install time (cmake --install, or CPack staging the package): the unit names the
# binary where this installation puts it.
set(ROADWISE_BINARY "${CMAKE_INSTALL_PREFIX}/bin/roadwise-server")
configure_file("${ROADWISE_UNIT_IN}" "${ROADWISE_UNIT_OUT}" @ONLY)
