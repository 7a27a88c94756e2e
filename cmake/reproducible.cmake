# SPDX-License-Identifier: MIT
# The same artifacts from every build of one commit, wherever and whenever
# it is built. SOURCE_DATE_EPOCH, as the environment gives it, or else the
# time of the last commit, or else (outside a git checkout) the date of this
# release, dates everything the packages hold; the folders of the sources
# and of the build are left out of what the compiler writes.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(STAMPDUP_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  execute_process(COMMAND git log -1 --format=%ct
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE STAMPDUP_SOURCE_DATE_EPOCH
    OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE failed)
  if(failed OR NOT STAMPDUP_SOURCE_DATE_EPOCH)
    set(STAMPDUP_SOURCE_DATE_EPOCH 1797768000)  # 2026-12-20 12:00:00 UTC
  endif()
endif()
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
if(WIN32)
  # No link time in the program's header.
  add_link_options(-Wl,--no-insert-timestamp)
endif()
