# SPDX-License-Identifier: MIT
# Writes the text file INPUT to OUTPUT with CR LF line ends, as Windows
# programs expect; with MAN set, the man page INPUT rendered as plain text
# (mandoc, overstrikes removed by col). Run with cmake -P.
if(MAN)
  execute_process(COMMAND mandoc -T ascii -O width=78 ${INPUT}
    COMMAND col -bx
    OUTPUT_VARIABLE text COMMAND_ERROR_IS_FATAL ANY)
else()
  file(READ ${INPUT} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${text}")
