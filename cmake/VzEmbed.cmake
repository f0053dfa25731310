# vz_embed_files(TARGET target NAME symbol BASE dir FILES f1 f2 ...)
# Compiles the given files into `target` as a table
#   extern vz_embed::File const <symbol>[]; extern std::size_t const <symbol>_COUNT;
# (see vz_embed.hpp), each named by its path relative to BASE. The table is
# regenerated when a file changes.
set(VZ_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/VzEmbedGenerate.cmake)
set(VZ_EMBED_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/include)

function(vz_embed_files)
  cmake_parse_arguments(E "" "TARGET;NAME;BASE" "FILES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${E_NAME}_embedded.cpp)
  set(list_file ${CMAKE_CURRENT_BINARY_DIR}/${E_NAME}_embedded.list)
  string(REPLACE ";" "\n" files_text "${E_FILES}")
  file(WRITE ${list_file}.in "${files_text}")
  configure_file(${list_file}.in ${list_file} COPYONLY)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DLIST=${list_file} -DNAME=${E_NAME} -DBASE=${E_BASE}
            -P ${VZ_EMBED_SCRIPT}
    DEPENDS ${E_FILES} ${list_file} ${VZ_EMBED_SCRIPT}
    COMMENT "Embedding ${E_NAME}"
    VERBATIM)
  target_sources(${E_TARGET} PRIVATE ${out})
  target_include_directories(${E_TARGET} PRIVATE ${VZ_EMBED_INCLUDE})
endfunction()
