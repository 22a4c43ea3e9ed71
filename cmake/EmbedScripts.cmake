# Turns page scripts (resources/*.js) into one C++ header of string constants,
# so the program carries them while they stay readable and lintable as
# JavaScript files. Leading "//" comment lines of a file (its description) and
# its final line feed are not embedded: the program hands the pages exactly
# the script itself.
#
# As a build step:  screen_embed_scripts(TARGET OUTPUT NAME=file.js ...)
# The header lands in ${PROJECT_BINARY_DIR}/generated/OUTPUT and declares
# `inline constexpr char NAME[]` for each script in namespace resources.
function(screen_embed_scripts target output)
  set(out ${PROJECT_BINARY_DIR}/generated/${output})
  set(files)
  foreach(pair ${ARGN})
    string(REGEX REPLACE "^[^=]*=" "" file "${pair}")
    list(APPEND files ${PROJECT_SOURCE_DIR}/${file})
  endforeach()
  string(REPLACE ";" "|" pairs "${ARGN}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DOUTPUT=${out} -DSCRIPTS=${pairs}
            -P ${PROJECT_SOURCE_DIR}/cmake/EmbedScripts.cmake
    DEPENDS ${files} ${PROJECT_SOURCE_DIR}/cmake/EmbedScripts.cmake
    COMMENT "Embedding page scripts into ${output}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
  target_include_directories(${target} PRIVATE ${PROJECT_BINARY_DIR}/generated)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE AND DEFINED OUTPUT)
  set(text "#pragma once\n// Generated from resources/*.js by cmake/EmbedScripts.cmake; do not edit.\n\nnamespace resources {\n")
  string(REPLACE "|" ";" pairs "${SCRIPTS}")
  foreach(pair ${pairs})
    string(REGEX MATCH "^[^=]*" name "${pair}")
    string(REGEX REPLACE "^[^=]*=" "" file "${pair}")
    file(READ ${SOURCE_DIR}/${file} body)
    string(REGEX REPLACE "^(//[^\n]*\n)+" "" body "${body}")
    string(REGEX REPLACE "\n$" "" body "${body}")
    string(FIND "${body}" ")kvsjs\"" clash)
    if(NOT clash EQUAL -1)
      message(FATAL_ERROR "${file} contains the raw string delimiter )kvsjs\"")
    endif()
    string(APPEND text "\n// ${file}\ninline constexpr char ${name}[] = R\"kvsjs(${body})kvsjs\";\n")
  endforeach()
  string(APPEND text "\n}  // namespace resources\n")
  # Written only when changed, so that an unchanged script rebuilds nothing.
  file(WRITE ${OUTPUT}.new "${text}")
  file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
  file(REMOVE ${OUTPUT}.new)
endif()
