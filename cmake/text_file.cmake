# SPDX-License-Identifier: MIT
# Writes the text file INPUT to OUTPUT with CR LF line ends, as Windows
# programs expect; with MAN set, the man page INPUT rendered as plain text
# (mandoc, overstrikes removed by col). Run with cmake -P.
if(MAN)
  # The same text in any locale of the build: col keeps UTF-8 (a Japanese
  # page) only in a UTF-8 locale. C.UTF-8 is on every Debian system.
  set(ENV{LC_ALL} C.UTF-8)
  execute_process(COMMAND mandoc -T ascii -O width=78 ${INPUT}
    COMMAND col -bx
    OUTPUT_VARIABLE text COMMAND_ERROR_IS_FATAL ANY)
else()
  file(READ ${INPUT} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
