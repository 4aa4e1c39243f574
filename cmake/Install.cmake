# What `cmake --install` puts under the prefix, and the Debian package CPack makes of it:
#   bin/vorn
#   share/applications/<id>.desktop            (Exec=vorn %f)
#   share/icons/hicolor/{NxN,scalable}/apps/<id>.{png,svg}
#   share/metainfo/<id>.metainfo.xml
#   share/mime/packages/<id>.xml                (the sound list type, *.lst, so a double-click opens it)
# Only the program is installed: the tests, benchmarks and tools stay in the build tree.
include(GNUInstallDirs)

install(TARGETS vorn RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(VORN_DESKTOP_FILE ${CMAKE_BINARY_DIR}/desktop/${VORN_APP_ID}.desktop)
set(VORN_METAINFO_FILE ${CMAKE_BINARY_DIR}/desktop/${VORN_APP_ID}.metainfo.xml)
configure_file(${PROJECT_SOURCE_DIR}/resources/desktop/vorn.desktop.in ${VORN_DESKTOP_FILE} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/resources/desktop/vorn.metainfo.xml.in ${VORN_METAINFO_FILE} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/resources/desktop/vorn.mime.xml.in ${CMAKE_BINARY_DIR}/desktop/${VORN_APP_ID}.xml @ONLY)
install(FILES ${VORN_DESKTOP_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${VORN_METAINFO_FILE} DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${CMAKE_BINARY_DIR}/desktop/${VORN_APP_ID}.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# The Debian package: `cpack -G DEB` in the build folder.  The shared libraries the program links
# are found by dpkg-shlibdeps; what it loads at run time without linking it is named here: Qt's
# platform plugins (the xcb and wayland windows).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vorn)
set(CPACK_PACKAGE_VENDOR "MORIVA WORKS")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sound-cue board for live shows")
set(CPACK_PACKAGE_DESCRIPTION
    "A board of up to 64 player tiles for theatre, events, radio and streams.
Each tile plays its own list of sound files when its play button is
clicked or its trigger key goes down, with volume, fade-in and fade-out,
stop other sounds, repeat, a play range and a colour of its own.  The
whole board is kept in a sound list file.")
set(CPACK_PACKAGE_CONTACT "MORIVA WORKS <vorn@example.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://vorn.example.org/en/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core, fonts-noto-cjk")
include(CPack)
