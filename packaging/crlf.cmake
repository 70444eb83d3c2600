# Writes a copy of a text file with CR LF line ends, so that Windows users can open it with a
# double-click in any editor. Usage: cmake -DIN=file -DOUT=file -P crlf.cmake
file(READ "${IN}" text)
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE "${OUT}" "${text}")
