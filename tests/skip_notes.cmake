# Prints the reasons the tests that skipped themselves gave, after ctest's own summary, which
# only names them. Usage: cmake -DNOTES=file -P skip_notes.cmake
if(EXISTS "${NOTES}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "Why tests were skipped:")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E cat "${NOTES}")
endif()
