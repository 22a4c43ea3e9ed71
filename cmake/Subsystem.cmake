# screen_subsystem(NAME [FOLDERS ...] DEPS ... [PRIVATE_DEPS ...]) makes the
# static library screen_NAME from every .cpp directly inside NAME/ and inside
# each of its FOLDERS (NAME/FOLDER/, for a subsystem kept in rooms of its
# own; a subfolder not named there is not part of it). DEPS are handed on to
# whoever links the library (their headers and definitions included);
# PRIVATE_DEPS only to the link, so their headers stay inside NAME/ (this is
# how the system libraries stay in platform/). A folder with no sources yet
# becomes an INTERFACE library so that the others can already name it.
function(screen_subsystem name)
  cmake_parse_arguments(S "" "" "FOLDERS;DEPS;PRIVATE_DEPS" ${ARGN})
  set(patterns ${PROJECT_SOURCE_DIR}/${name}/*.cpp)
  foreach(folder ${S_FOLDERS})
    list(APPEND patterns ${PROJECT_SOURCE_DIR}/${name}/${folder}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  if(sources)
    add_library(screen_${name} STATIC ${sources})
    target_include_directories(screen_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(screen_${name} PUBLIC ${S_DEPS} PRIVATE ${S_PRIVATE_DEPS})
  else()
    add_library(screen_${name} INTERFACE)
    target_include_directories(screen_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(screen_${name} INTERFACE ${S_DEPS})
  endif()
endfunction()
