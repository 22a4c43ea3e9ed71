# What `cmake --install` lays out: one folder holding the program, the
# uninstaller, the interface, the bundled themes and the icons. The program
# finds ui/ and wallpapers/ beside itself, so the layout is the same for the
# per-user installation (scripts/install.sh) and for packagers.

install(TARGETS screen VantrelDesktopUninstall RUNTIME DESTINATION .)
install(TARGETS screen-web-extension LIBRARY DESTINATION web-extensions)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/ui/ DESTINATION ui)
# The generators under wallpapers/tools make the bundled themes' media; they
# are not themes.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/wallpapers/ DESTINATION wallpapers PATTERN tools EXCLUDE)

# Icons: the hicolor sizes are drawn from the one SVG at build time.
set(SCREEN_ICON_NAME vantrel-desktop)
set(SCREEN_ICON_SVG ${PROJECT_SOURCE_DIR}/resources/app_icon.svg)
install(FILES ${SCREEN_ICON_SVG} DESTINATION icons/hicolor/scalable/apps RENAME ${SCREEN_ICON_NAME}.svg)
find_program(RSVG_CONVERT rsvg-convert)
if(RSVG_CONVERT)
  set(icon_outputs)
  foreach(size 16 24 32 48 64 128 256)
    set(out ${PROJECT_BINARY_DIR}/icons/hicolor/${size}x${size}/apps/${SCREEN_ICON_NAME}.png)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icons/hicolor/${size}x${size}/apps
      COMMAND ${RSVG_CONVERT} -w ${size} -h ${size} -o ${out} ${SCREEN_ICON_SVG}
      DEPENDS ${SCREEN_ICON_SVG} VERBATIM)
    list(APPEND icon_outputs ${out})
  endforeach()
  add_custom_target(screen_icons ALL DEPENDS ${icon_outputs})
  install(DIRECTORY ${PROJECT_BINARY_DIR}/icons/ DESTINATION icons)
else()
  message(STATUS "rsvg-convert not found: only the scalable icon is installed")
endif()
