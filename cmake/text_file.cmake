# SPDX-License-Identifier: MIT
# Writes the text file INPUT to OUTPUT with CR LF line ends, as Windows
# programs expect. With MAN set, INPUT is a man page, rendered as plain text
# (overstrikes removed by col): with MAN=en by mandoc; with MAN=ja by groff,
# whose Japanese macros the page loads so that its lines break between
# Japanese characters (mandoc runs such lines on past the width), and
# written in code page 932, as the program writes its messages. Every tool
# runs in the C.UTF-8 locale, so that the text is the same in any locale
# of the build. Run with cmake -P.
set(ENV{LC_ALL} C.UTF-8)
if(MAN STREQUAL "en")
  execute_process(COMMAND mandoc -T ascii -O width=78 ${INPUT}
    COMMAND col -bx
    OUTPUT_VARIABLE text COMMAND_ERROR_IS_FATAL ANY)
elseif(MAN STREQUAL "ja")
  execute_process(COMMAND groff -Kutf-8 -Tutf8 -P-c -man -rLL=78n ${INPUT}
    COMMAND col -bx
    OUTPUT_VARIABLE text COMMAND_ERROR_IS_FATAL ANY)
  # Code page 932 has no bullet; the full-width middle dot takes the two
  # columns of the bullet and the blank after it.
  string(REPLACE "• " "・" text "${text}")
  # One blank line, as mandoc leaves, where groff leaves three about the
  # heading and the footer.
  string(REGEX REPLACE "\n\n\n+" "\n\n" text "${text}")
else()
  file(READ ${INPUT} text)
endif()
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
if(MAN STREQUAL "ja")
  file(WRITE ${OUTPUT}.utf8 "${text}")
  execute_process(COMMAND iconv -f UTF-8 -t CP932 ${OUTPUT}.utf8
    OUTPUT_FILE ${OUTPUT} COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE ${OUTPUT}.utf8)
else()
  file(WRITE ${OUTPUT} "${text}")
endif()
