# zx_embed_folder(<target> <folder> <namespace> <function>)
#
# Builds every regular file below <folder> into <target>: a generated source defines
#   std::span<const zx::EmbeddedFile> <namespace>::<function>();
# with one entry per file (its path relative to <folder>, "/" separators, sorted), bytes
# unchanged. A missing or empty folder gives an empty table. Adding or removing a file re-runs
# the configuration; changing one rebuilds the table.
function(zx_embed_folder target folder namespace function)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${folder}/*")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/embedded_${function}.cpp")
  add_custom_command(
    OUTPUT "${out}"
    COMMAND ${CMAKE_COMMAND} "-DFOLDER=${folder}" "-DOUT=${out}" "-DNAMESPACE=${namespace}"
            "-DFUNCTION=${function}" -P "${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake"
    DEPENDS ${files} "${PROJECT_SOURCE_DIR}/cmake/embed_files.cmake"
    COMMENT "Embedding ${folder}"
    VERBATIM)
  target_sources(${target} PRIVATE "${out}")
  # Compiled alone: its tables change with every edit of a page, and each is a large constant.
  set_source_files_properties("${out}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
