# SPDX-License-Identifier: MIT
# The tests on sshfs (tests/sshfs_test.sh): each starts an sshd of its own
# on 127.0.0.1, mounts a directory with sshfs and runs the program there.
# They run in the native build of the test preset alone, with the other
# tests on FUSE: not in the 32-bit build nor under ThreadSanitizer (both
# presets turn STAMPDUP_FUSE_TESTS off), not on Windows, and not in the
# valgrind pass, which re-runs the C++ end-to-end suite only. They need
# root, sshd, ssh and sshfs; where those are missing they are skipped, under
# CI=true they fail.
if(STAMPDUP_FUSE_TESTS AND NOT CMAKE_CROSSCOMPILING)
  foreach(test lands:Berlin:Europe/Berlin lands:Tokyo:Asia/Tokyo
               newest::Europe/Berlin 2107::Asia/Tokyo)
    string(REPLACE ":" ";" test ${test})
    list(GET test 0 case)
    list(GET test 1 suffix)
    list(GET test 2 tz)
    set(name sshfs.${case})
    if(suffix)
      set(name ${name}.${suffix})
    endif()
    # timeout ends the script with a signal its trap takes, unmounting and
    # stopping what it started, before CTest's own limit kills it outright.
    add_test(NAME ${name}
      COMMAND timeout 100 bash ${CMAKE_CURRENT_SOURCE_DIR}/tests/sshfs_test.sh
        $<TARGET_FILE:stampdup> ${case} ${tz})
    # 77: sshfs or sshd cannot run here (outside CI only).
    set_tests_properties(${name} PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
  endforeach()
endif()
