# SPDX-License-Identifier: MIT
# The tests of STAMPDUP.COM (tests/dos_test.py) under DOSBox-X, the
# WebAssembly build of the npm package `emulators`, pinned by
# tests/dos/package-lock.json, run headless under node on a FAT image made
# with mtools, and under Debian's DOSBox 0.74 (`dosbox`). dos.emulator
# installs DOSBox-X with `npm ci` into the build tree, npm's cache there too;
# each group of cases is then one boot. They need node, npm, dosbox, mtools
# and python3, and the npm registry for the first install; where one is
# missing they are skipped, under CI=true they fail.
# STAMPDUP_COM is the program's path.
find_program(DOS_PYTHON python3)
if(DOS_PYTHON)
  set(dos_python ${DOS_PYTHON})
elseif("$ENV{CI}" STREQUAL "true")
  message(FATAL_ERROR "python3 not found; CI=true needs the DOS tests")
else()
  message(WARNING "python3 not found: the dos.* tests are skipped")
  set(dos_python sh -c "echo SKIPPED: python3 missing; exit 77" sh)
endif()
set(dos_node ${CMAKE_BINARY_DIR}/dos-node)
set(dos_test ${CMAKE_CURRENT_SOURCE_DIR}/tests/dos_test.py)
add_test(NAME dos.emulator
  COMMAND ${dos_python} ${dos_test} install ${dos_node})
set_tests_properties(dos.emulator PROPERTIES
  FIXTURES_SETUP dos_emulator TIMEOUT 300 SKIP_RETURN_CODE 77)
# Each group of cases is one boot of DOSBox-X, but `dosbox`, which runs
# under the machine's own DOSBox (Debian's 0.74) and needs no node.
foreach(group command_line files response_files keyboard figures dosbox)
  add_test(NAME dos.${group}
    COMMAND ${dos_python} ${dos_test} run ${STAMPDUP_COM}
      ${dos_node}/node_modules ${CMAKE_BINARY_DIR}/dos-tests ${group})
  # Up to five boots in which the emulator died, each stopped after two
  # minutes and a half. The program converts no time on MS-DOS; the zone is
  # pinned for the emulated clock and mtools alone.
  set_tests_properties(dos.${group} PROPERTIES
    TIMEOUT 900 SKIP_RETURN_CODE 77
    ENVIRONMENT "STAMPDUP_VERSION=${PROJECT_VERSION};TZ=UTC")
  if(NOT group STREQUAL dosbox)
    set_tests_properties(dos.${group} PROPERTIES
      FIXTURES_REQUIRED dos_emulator)
  endif()
endforeach()
