# Run by CPack on its staged tree: strips the programs as Debian does, without the
# symbols and without the compiler's .comment and .note sections.
file(GLOB_RECURSE staged LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(path ${staged})
  file(READ "${path}" magic LIMIT 4 HEX)
  if(magic STREQUAL "7f454c46")  # ELF
    execute_process(
      COMMAND "${CPACK_QUOPLEM_STRIP}" --remove-section=.comment --remove-section=.note "${path}"
      RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "strip failed on ${path}")
    endif()
  endif()
endforeach()
