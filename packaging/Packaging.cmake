# Install rules and the Debian package (cpack -G DEB in the build folder):
#   roadwise-server_<version>_<arch>.deb with the binary, the systemd unit, the default
#   settings file and the README. The package's maintainer scripts make the system user
#   and its folders (see postinst).
# Installing and packaging take the server as built: they do not build the tests first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
set(ROADWISE_UNIT_OUT "${CMAKE_BINARY_DIR}/packaging/roadwise-server.service")
install(TARGETS roadwise-server RUNTIME DESTINATION bin)
install(CODE "set(ROADWISE_UNIT_IN \"${CMAKE_SOURCE_DIR}/packaging/roadwise-server.service.in\")
set(ROADWISE_UNIT_OUT \"${ROADWISE_UNIT_OUT}\")")
install(SCRIPT "${CMAKE_SOURCE_DIR}/packaging/InstallUnit.cmake")
install(FILES "${ROADWISE_UNIT_OUT}" DESTINATION lib/systemd/system)
install(FILES packaging/Kestrel_ServerV5.ini DESTINATION share/roadwise-server)
install(FILES README.md DESTINATION share/doc/roadwise-server)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME roadwise-server)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Kestrel Communications")
set(CPACK_PACKAGE_CONTACT "Roadwise Server maintainers <roadwise@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Vehicle-tracking and dispatch hub (headless server)")
set(CPACK_PACKAGE_DESCRIPTION
  "Reads vehicle reports from radio data modems and networked vehicle devices, stores them in a history, pushes them to mapping clients and Third Party programs, replays history through back-fill and serves an operator console. Runs as the systemd service roadwise-server.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries it links come from dpkg-shlibdeps; the SQLite driver is a plugin it loads.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite, ca-certificates, adduser, init-system-helpers")
# The PostgreSQL driver only for a history kept in PostgreSQL ([History] Server).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libqt6sql6-psql")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${CMAKE_SOURCE_DIR}/packaging/postinst;${CMAKE_SOURCE_DIR}/packaging/prerm;${CMAKE_SOURCE_DIR}/packaging/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_PACKAGE_DIRECTORY "${CMAKE_BINARY_DIR}/package")
include(CPack)
