# SPDX-License-Identifier: MIT
# The tests of STAMPDUP.COM under DOSBox-X (tests/dos_test.py): the WebAssembly
# build of the npm package `emulators`, pinned by tests/dos/package-lock.json,
# run headless under node on a FAT image made with mtools. dos.emulator
# installs it with `npm ci` into the build tree, npm's cache there too; each
# group of cases is then one boot. They need node, npm, mtools and python3,
# and the npm registry for the first install; where one is missing they are
# skipped, under CI=true they fail.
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
foreach(group command_line files response_files)
  add_test(NAME dos.${group}
    COMMAND ${dos_python} ${dos_test} run ${STAMPDUP_COM}
      ${dos_node}/node_modules ${CMAKE_BINARY_DIR}/dos-tests ${group})
  # Five boots at most, each stopped after two minutes and a half. The
  # program converts no time on MS-DOS; the zone is pinned for the emulated
  # clock and mtools alone.
  set_tests_properties(dos.${group} PROPERTIES
    FIXTURES_REQUIRED dos_emulator TIMEOUT 900 SKIP_RETURN_CODE 77
    ENVIRONMENT "STAMPDUP_VERSION=${PROJECT_VERSION};TZ=UTC")
endforeach()
