# SPDX-License-Identifier: MIT
# The tests of the man pages and of the packages. Each package test makes
# its package from the build tree with cpack and runs the program from it,
# not the build tree's.
function(stampdup_package_test name script)
  add_test(NAME ${name}
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/${script}
      ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}
      ${CMAKE_CURRENT_BINARY_DIR}/${name})
  # 77: a tool the test needs is missing (outside CI only).
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77
    RESOURCE_LOCK cpack)
endfunction()

enable_testing()
if(WIN32)
  stampdup_package_test(zip_package zip_test.sh)
  set_tests_properties(zip_package PROPERTIES FIXTURES_REQUIRED wine
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all")
else()
  add_test(NAME manpage
    COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/manpage_test.sh
      ${CMAKE_CURRENT_SOURCE_DIR}/frontend/stampdup.1
      ${CMAKE_CURRENT_SOURCE_DIR}/frontend/ja/stampdup.1)
  set_tests_properties(manpage PROPERTIES SKIP_RETURN_CODE 77)
  stampdup_package_test(deb_package package_test.sh)
  stampdup_package_test(rpm_package rpm_test.sh)
endif()
