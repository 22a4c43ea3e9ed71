# screen_subsystem(NAME DEPS ...) makes the static library screen_NAME from
# every .cpp directly inside NAME/. A folder with no sources yet becomes an
# INTERFACE library so that the others can already name it.
function(screen_subsystem name)
  cmake_parse_arguments(S "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${name}/*.cpp)
  if(sources)
    add_library(screen_${name} STATIC ${sources})
    target_include_directories(screen_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(screen_${name} PUBLIC ${S_DEPS})
  else()
    add_library(screen_${name} INTERFACE)
    target_include_directories(screen_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(screen_${name} INTERFACE ${S_DEPS})
  endif()
endfunction()
