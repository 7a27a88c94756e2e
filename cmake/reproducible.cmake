# SPDX-License-Identifier: MIT
# The same artifacts from every build of one commit, wherever and whenever
# it is built. SOURCE_DATE_EPOCH, as the environment gives it, or else the
# time of the last commit of this checkout, or else (outside a checkout of
# its own, as in a tarball unpacked inside another repository) noon UTC of
# the date of the newest entry of NEWS, dates everything the packages hold;
# the folders of the sources and of the build are left out of what the
# compiler writes.
include(${CMAKE_CURRENT_LIST_DIR}/news.cmake)
stampdup_news_epoch(${CMAKE_SOURCE_DIR}/NEWS STAMPDUP_RELEASE_EPOCH)
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(STAMPDUP_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
elseif(EXISTS ${CMAKE_SOURCE_DIR}/.git)
  # The checkout may belong to another user (a container, a shared folder):
  # git is told that this one is safe, and a git that still fails is said.
  find_program(STAMPDUP_GIT git)
  set(git ${STAMPDUP_GIT} -c safe.directory=${CMAKE_SOURCE_DIR}
    -C ${CMAKE_SOURCE_DIR})
  set(top "")
  set(failed ON)
  if(STAMPDUP_GIT)
    execute_process(COMMAND ${git} rev-parse --show-toplevel
      OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_VARIABLE error ERROR_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE failed)
  endif()
  file(REAL_PATH ${CMAKE_SOURCE_DIR} source_dir)
  if(NOT failed AND top)
    file(REAL_PATH ${top} top)
  endif()
  if(NOT failed AND top STREQUAL source_dir)
    execute_process(COMMAND ${git} log -1 --format=%ct
      OUTPUT_VARIABLE STAMPDUP_SOURCE_DATE_EPOCH
      OUTPUT_STRIP_TRAILING_WHITESPACE
      ERROR_VARIABLE error ERROR_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE failed)
  elseif(NOT failed)
    set(error "it lies in the checkout ${top}")
  endif()
  if(failed OR NOT STAMPDUP_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
    message(WARNING "git cannot give the time of the last commit of "
      "${CMAKE_SOURCE_DIR} (${error}); the packages are dated instead by "
      "the newest entry of NEWS, at noon UTC")
    set(STAMPDUP_SOURCE_DATE_EPOCH ${STAMPDUP_RELEASE_EPOCH})
  else()
    # A commit, a checkout or a pull configures the build again, so that
    # the packages never take the date of an earlier commit.
    execute_process(COMMAND ${git} symbolic-ref -q HEAD
      OUTPUT_VARIABLE ref OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    foreach(path HEAD packed-refs ${ref})
      execute_process(COMMAND ${git} rev-parse --path-format=absolute
        --git-path ${path} OUTPUT_VARIABLE file
        OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(file AND EXISTS ${file})
        set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
      endif()
    endforeach()
  endif()
else()
  set(STAMPDUP_SOURCE_DATE_EPOCH ${STAMPDUP_RELEASE_EPOCH})
endif()
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
                    -ffile-prefix-map=${CMAKE_BINARY_DIR}=.)
if(WIN32)
  # No link time in the program's header.
  add_link_options(-Wl,--no-insert-timestamp)
endif()
