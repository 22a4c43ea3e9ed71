# The Debian package (`cmake --build build --target package`): the same
# program laid out for the system under /usr. Its install rules form the
# component "deb" and are left out of a plain `cmake --install`, which keeps
# the one-folder layout of Install.cmake.
#
#   /usr/lib/korvessalo/         screen, VantrelDesktopUninstall, the package marker, web-extensions/
#   /usr/bin/vantrel-desktop     the launcher (never /usr/bin/screen: GNU screen's)
#   /usr/share/korvessalo/       ui/, wallpapers/ (the bundled themes), resources/
#   /usr/share/applications, metainfo, icons/hicolor, man/man1, dbus-1/services
set(SCREEN_PACKAGE_LIBDIR lib/korvessalo)
set(SCREEN_PACKAGE_DATADIR share/korvessalo)
set(SCREEN_APP_ID org.korvessalo.VantrelDesktop)
set(pkg ${PROJECT_SOURCE_DIR}/packaging)
set(pkg_out ${PROJECT_BINARY_DIR}/packaging)

install(TARGETS screen VantrelDesktopUninstall RUNTIME DESTINATION ${SCREEN_PACKAGE_LIBDIR}
        COMPONENT deb EXCLUDE_FROM_ALL)
# The web-process extension is found beside the program.
install(TARGETS screen-web-extension LIBRARY DESTINATION ${SCREEN_PACKAGE_LIBDIR}/web-extensions
        COMPONENT deb EXCLUDE_FROM_ALL)
# The marker tells the program that its folder is the system's: settings and
# themes go to the user's data folder.
file(WRITE ${pkg_out}/package-install "vantrel-desktop\n")
install(FILES ${pkg_out}/package-install DESTINATION ${SCREEN_PACKAGE_LIBDIR} COMPONENT deb EXCLUDE_FROM_ALL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/ui/ DESTINATION ${SCREEN_PACKAGE_DATADIR}/ui COMPONENT deb EXCLUDE_FROM_ALL)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/wallpapers/ DESTINATION ${SCREEN_PACKAGE_DATADIR}/wallpapers
        COMPONENT deb EXCLUDE_FROM_ALL PATTERN tools EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/resources/app_icon.png DESTINATION ${SCREEN_PACKAGE_DATADIR}/resources
        COMPONENT deb EXCLUDE_FROM_ALL)

# The launcher on PATH: a relative link, so the program still finds its
# folder through /proc/self/exe.
file(CREATE_LINK ../${SCREEN_PACKAGE_LIBDIR}/screen ${pkg_out}/vantrel-desktop SYMBOLIC)
install(FILES ${pkg_out}/vantrel-desktop DESTINATION bin COMPONENT deb EXCLUDE_FROM_ALL)

install(FILES ${pkg}/${SCREEN_APP_ID}.desktop DESTINATION share/applications COMPONENT deb EXCLUDE_FROM_ALL)
configure_file(${pkg}/${SCREEN_APP_ID}.metainfo.xml ${pkg_out}/${SCREEN_APP_ID}.metainfo.xml @ONLY)
install(FILES ${pkg_out}/${SCREEN_APP_ID}.metainfo.xml DESTINATION share/metainfo COMPONENT deb EXCLUDE_FROM_ALL)
# The bus starts the program (hidden) for a call when none runs.
set(SCREEN_PACKAGE_LIBDIR_ABS /usr/${SCREEN_PACKAGE_LIBDIR})
configure_file(${pkg}/${SCREEN_APP_ID}.service ${pkg_out}/${SCREEN_APP_ID}.service @ONLY)
install(FILES ${pkg_out}/${SCREEN_APP_ID}.service DESTINATION share/dbus-1/services COMPONENT deb EXCLUDE_FROM_ALL)

configure_file(${pkg}/vantrel-desktop.1 ${pkg_out}/vantrel-desktop.1 @ONLY)
find_program(GZIP_PROGRAM gzip)
if(GZIP_PROGRAM)
  add_custom_command(OUTPUT ${pkg_out}/vantrel-desktop.1.gz
    COMMAND ${GZIP_PROGRAM} -9n -c ${pkg_out}/vantrel-desktop.1 > ${pkg_out}/vantrel-desktop.1.gz
    DEPENDS ${pkg_out}/vantrel-desktop.1 VERBATIM)
  add_custom_target(screen_manpage ALL DEPENDS ${pkg_out}/vantrel-desktop.1.gz)
  install(FILES ${pkg_out}/vantrel-desktop.1.gz DESTINATION share/man/man1 COMPONENT deb EXCLUDE_FROM_ALL)
else()
  install(FILES ${pkg_out}/vantrel-desktop.1 DESTINATION share/man/man1 COMPONENT deb EXCLUDE_FROM_ALL)
endif()

install(FILES ${SCREEN_ICON_SVG} DESTINATION share/icons/hicolor/scalable/apps RENAME ${SCREEN_ICON_NAME}.svg
        COMPONENT deb EXCLUDE_FROM_ALL)
if(RSVG_CONVERT)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/icons/ DESTINATION share/icons COMPONENT deb EXCLUDE_FROM_ALL)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantrel-desktop)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Korvessalo)
set(CPACK_PACKAGE_CONTACT "Korvessalo <vantrel-desktop@korvessalo.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "live web wallpaper for the Linux desktop (Vantrel桌面)")
set(CPACK_PACKAGE_DESCRIPTION "Shows a web page theme full-screen behind the desktop icons of one monitor or \
all of them, on X11 and on Wayland compositors with a background layer, with live data, properties and a gallery \
of themes. The running program is driven by the vantrel-desktop command line and over D-Bus.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};deb;/")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION x11)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The shared libraries' packages come from dpkg-shlibdeps; bsdtar (theme
# archives) and the media plug-ins (video themes) are run, not linked.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libarchive-tools")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-good, gstreamer1.0-libav, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
