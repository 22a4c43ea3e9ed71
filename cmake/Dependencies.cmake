# Every system library the program uses is found here and nowhere else.
# screen_deps_platform is linked PRIVATE by platform/ only; tests and
# benchmarks that drive a system library themselves (an X server, GLib's main
# loop, a web view) link it on their own.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(DBUSMENU REQUIRED IMPORTED_TARGET dbusmenu-glib-0.4)
pkg_check_modules(X11LIBS REQUIRED IMPORTED_TARGET x11 xext xrandr xi xtst)
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0 glib-2.0)
# EGL and OpenGL ES through libepoxy (GTK's own GL loader): the GL probe.
pkg_check_modules(EPOXY REQUIRED IMPORTED_TARGET epoxy)
pkg_check_modules(LIBPCI IMPORTED_TARGET libpci)
pkg_check_modules(WAYLAND REQUIRED IMPORTED_TARGET wayland-client gtk-layer-shell-0)
pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)

add_library(screen_deps_platform INTERFACE)
target_link_libraries(screen_deps_platform INTERFACE
  PkgConfig::GTK3 PkgConfig::WEBKIT PkgConfig::DBUSMENU PkgConfig::X11LIBS
  PkgConfig::PULSE PkgConfig::CURL PkgConfig::GIO PkgConfig::WAYLAND PkgConfig::FFTW3F PkgConfig::EPOXY Threads::Threads)
if(LIBPCI_FOUND)
  target_link_libraries(screen_deps_platform INTERFACE PkgConfig::LIBPCI)
  target_compile_definitions(screen_deps_platform INTERFACE SCREEN_HAVE_LIBPCI=1)
endif()
