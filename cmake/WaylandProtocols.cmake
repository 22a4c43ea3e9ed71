# Wayland protocol bindings: wayland-scanner turns each protocol file into a
# client header and its interface code, generated into the build tree at
# build time. screen_wayland_protocols(TARGET VISIBILITY XML...) adds the code
# to TARGET and the header folder to its include path.
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
pkg_get_variable(WAYLAND_PROTOCOLS_DIR wayland-protocols pkgdatadir)
if(NOT WAYLAND_PROTOCOLS_DIR)
  message(FATAL_ERROR "wayland-protocols not found (package wayland-protocols)")
endif()

function(screen_wayland_protocols target visibility)
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols/${target})
  file(MAKE_DIRECTORY ${out_dir})
  foreach(xml ${ARGN})
    get_filename_component(base ${xml} NAME_WE)
    set(header ${out_dir}/${base}-client-protocol.h)
    set(code ${out_dir}/${base}-protocol.c)
    add_custom_command(OUTPUT ${header}
      COMMAND ${WAYLAND_SCANNER} client-header ${xml} ${header}
      DEPENDS ${xml} VERBATIM)
    add_custom_command(OUTPUT ${code}
      COMMAND ${WAYLAND_SCANNER} private-code ${xml} ${code}
      DEPENDS ${xml} VERBATIM)
    target_sources(${target} PRIVATE ${header} ${code})
    # Generated code is not ours to keep free of warnings.
    set_source_files_properties(${code} PROPERTIES COMPILE_OPTIONS -Wno-error)
  endforeach()
  target_include_directories(${target} ${visibility} ${out_dir})
endfunction()
