# cmake -DFROM=<file> -DTO=<file> -P replace_file.cmake
#
# Puts a copy of FROM at TO when TO is missing or differs. The copy is written
# under another name and renamed into place: TO may be a tool that a test or
# the program is running, and a running binary cannot be opened for writing.
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${FROM}" "${TO}"
                RESULT_VARIABLE differs OUTPUT_QUIET ERROR_QUIET)
if(differs)
  file(COPY_FILE "${FROM}" "${TO}.new")
  file(RENAME "${TO}.new" "${TO}")
endif()
