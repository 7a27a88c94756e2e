# SPDX-License-Identifier: MIT
# The tests of the man pages and of the packages. Each package test makes
# its package from the build tree with cpack and runs the program from it,
# not the build tree's; more arguments go to the script.

# The packages' summary, description and maintainer, as packaging.cmake sets
# them, go to the tests too, each a variable of the environment list.
string(REPLACE ";" "\\;" test_summary "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}")
string(REPLACE ";" "\\;" test_description "${CPACK_PACKAGE_DESCRIPTION}")
string(REPLACE ";" "\\;" test_maintainer "${STAMPDUP_MAINTAINER}")
function(stampdup_package_test name script)
  add_test(NAME ${name}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/${script}
      ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}
      ${CMAKE_CURRENT_BINARY_DIR}/${name} ${ARGN})
  # 77: a tool the test needs is missing (outside CI only).
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
    RESOURCE_LOCK cpack
    ENVIRONMENT "STAMPDUP_VERSION=${PROJECT_VERSION};STAMPDUP_DEB_ARCH=${STAMPDUP_DEB_ARCH};STAMPDUP_RPM_ARCH=${STAMPDUP_RPM_ARCH};STAMPDUP_TEST_EMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR};STAMPDUP_SUMMARY=${test_summary};STAMPDUP_DESCRIPTION=${test_description};STAMPDUP_MAINTAINER=${test_maintainer};STAMPDUP_SOURCE_DATE_EPOCH=${STAMPDUP_SOURCE_DATE_EPOCH}")
endfunction()

enable_testing()
if(STAMPDUP_DOS)
  stampdup_package_test(zip_package dos_zip_test.sh)
elseif(WIN32)
  stampdup_package_test(zip_package zip_test.sh)
  set_tests_properties(zip_package PROPERTIES FIXTURES_REQUIRED wine
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all;STAMPDUP_VERSION=${PROJECT_VERSION}")
else()
  add_test(NAME manpage
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/manpage_test.sh
      ${CMAKE_CURRENT_SOURCE_DIR}/frontend/stampdup.1
      ${CMAKE_CURRENT_SOURCE_DIR}/frontend/ja/stampdup.1 ${PROJECT_VERSION}
      ${CMAKE_CURRENT_SOURCE_DIR})
  set_tests_properties(manpage PROPERTIES SKIP_RETURN_CODE 77)
  stampdup_package_test(deb_package package_test.sh)
  stampdup_package_test(rpm_package rpm_test.sh)
endif()

# The artifacts of this build's preset, and the static program of its
# architecture, made twice from two copies of the sources and compared.
set(STAMPDUP_RELEASE_PRESET release CACHE STRING
  "The preset of the static program of this build's architecture")
if(STAMPDUP_PRESET AND STAMPDUP_DOS)
  stampdup_package_test(reproducible reproducible_test.sh
    "${STAMPDUP_PRESET}+cpack:stampdup-${PROJECT_VERSION}-dos.zip,stampdup-${PROJECT_VERSION}-dos-build.txt,STAMPDUP.COM,STAMPDUP.ZIP")
elseif(STAMPDUP_PRESET AND WIN32)
  stampdup_package_test(reproducible reproducible_test.sh
    "${STAMPDUP_PRESET}+cpack:stampdup-${PROJECT_VERSION}-win64.zip,stampdup-${PROJECT_VERSION}-win64-build.txt,stampdup.exe")
elseif(STAMPDUP_PRESET)
  stampdup_package_test(reproducible reproducible_test.sh
    "${STAMPDUP_PRESET}+cpack:stampdup_${PROJECT_VERSION}_${STAMPDUP_DEB_ARCH}.deb,stampdup-${PROJECT_VERSION}-1.${STAMPDUP_RPM_ARCH}.rpm,stampdup_${PROJECT_VERSION}_${STAMPDUP_DEB_ARCH}.buildinfo"
    "${STAMPDUP_RELEASE_PRESET}:stampdup")
endif()
