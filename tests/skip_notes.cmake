# Prints, after ctest's own summary, which only names the skipped tests, the reason each gave.
# ctest's log of the run holds every test's output and says which of them it counted as
# skipped, so the reasons come from there, from the Windows suite under Wine alike: GoogleTest's
# message after "Skipped", or a line "skipped: <reason>" of the other tests.
# Usage: cmake -DLOGS=<build>/Testing/Temporary -P skip_notes.cmake
#
# While ctest runs, its log is written as LastTest.log.tmp, renamed when ctest ends, after this
# script; every line of it is flushed as it is written. Dashboard runs (ctest -T Test) name the
# log after their start, which sorts by time.
file(GLOB logs "${LOGS}/LastTest*.log.tmp")
if(NOT logs)
  return()
endif()
list(SORT logs)
list(GET logs -1 log)

# The log as a list of its lines, the CRs of the Windows programs' line ends dropped; square
# brackets, which group the items of a CMake list, and backslashes, which would escape the
# semicolons between them, are held as other characters while it is read.
file(READ "${log}" text)
string(REPLACE "\r" "" text "${text}")
string(ASCII 1 opening)
string(ASCII 2 closing)
string(ASCII 3 backslash)
string(REPLACE "[" "${opening}" text "${text}")
string(REPLACE "]" "${closing}" text "${text}")
string(REPLACE "\\" "${backslash}" text "${text}")
string(REPLACE ";" "\\;" text "${text}")
string(REPLACE "\n" ";" lines "${text}")
set(notes "")
set(test "")
set(reason "")
set(in_message FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9]+/[0-9]+ Test: (.*)$")
    set(test "${CMAKE_MATCH_1}")
    set(reason "")
  elseif(in_message)
    if(line MATCHES "^${opening}  SKIPPED ${closing}")
      set(in_message FALSE)
    elseif(reason STREQUAL "")
      set(reason "${line}")
    else()
      string(APPEND reason "; ${line}")
    endif()
  elseif(line MATCHES "(:[0-9]+:|\\([0-9]+\\):) Skipped$")
    set(in_message TRUE)
  elseif(line MATCHES "^skipped: (.*)$")
    set(reason "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^Skip regular expression found in output" AND NOT test STREQUAL "")
    string(APPEND notes "${test}: skipped: ${reason}\n")
    set(test "")
  endif()
endforeach()

if(NOT notes STREQUAL "")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "Why tests were skipped:")
  string(REGEX REPLACE "\n$" "" notes "${notes}")
  string(REPLACE "${opening}" "[" notes "${notes}")
  string(REPLACE "${closing}" "]" notes "${notes}")
  string(REPLACE "${backslash}" "\\" notes "${notes}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E echo "${notes}")
endif()
