# Checks that a text file as the Windows ZIP ships it opens cleanly in any editor, Notepad
# included: printable ASCII only (an editor may read a file without a byte-order mark in the
# ANSI code page), no line over 78 characters, every line ending in CR LF. Given IN, it first
# writes TEXT from IN as the package does.
# Usage: cmake [-DIN=file] -DTEXT=file -P plain_text.cmake
if(DEFINED IN)
  set(OUT "${TEXT}")
  include("${CMAKE_CURRENT_LIST_DIR}/crlf.cmake")
endif()
# The bytes as hexadecimal pairs, each followed by a space, so that every match is aligned
# on whole bytes; file(READ) as text would drop the CRs.
file(READ "${TEXT}" hex HEX)
string(REGEX REPLACE "(..)" "\\1 " bytes "${hex}")
if(NOT bytes MATCHES "0d 0a $")
  message(FATAL_ERROR "${TEXT}: the last line does not end in CR LF")
endif()
string(REPLACE "0d 0a " ";" lines "${bytes}")
set(number 0)
foreach(line IN LISTS lines)
  math(EXPR number "${number} + 1")
  if(line MATCHES "(0d|0a) ")
    message(FATAL_ERROR "${TEXT}: line ${number} holds a line end other than CR LF")
  endif()
  if(line MATCHES "([01].|7f|[89a-f].) ")
    message(FATAL_ERROR "${TEXT}: line ${number} holds a byte that is no printable ASCII")
  endif()
  string(LENGTH "${line}" length)
  math(EXPR length "${length} / 3")
  if(length GREATER 78)
    message(FATAL_ERROR "${TEXT}: line ${number} has ${length} characters, more than 78")
  endif()
endforeach()
