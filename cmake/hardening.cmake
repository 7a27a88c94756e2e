# SPDX-License-Identifier: MIT
# The program built as Debian builds its programs: the compiler and linker
# flags that dpkg-buildflags gives with every hardening feature on. The
# program takes nothing from the C++ runtime's libraries (libstdc++,
# libgcc_s), and --as-needed keeps the link from naming them (Debian 12's
# g++ passes it already, other compilers may not), so that it depends on
# the C library alone; a use of them would show as a dependency, which the
# package test refuses.
# The flags are those of the target architecture (cmake/architecture.cmake).
option(STAMPDUP_HARDEN "Build with the hardening flags of dpkg-buildflags" OFF)

if(STAMPDUP_HARDEN)
  find_program(DPKG_BUILDFLAGS dpkg-buildflags REQUIRED)
  # The flags of kind $name, as a list in $var. Run in the source tree, as
  # its -ffile-prefix-map names the current directory.
  function(stampdup_buildflags var name)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
        DEB_HOST_ARCH=${STAMPDUP_DEB_ARCH} ${DPKG_BUILDFLAGS} --get ${name}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
      COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(flags UNIX_COMMAND "${flags}")
    set(${var} ${flags} PARENT_SCOPE)
  endfunction()
  stampdup_buildflags(STAMPDUP_CPPFLAGS CPPFLAGS)
  stampdup_buildflags(STAMPDUP_CXXFLAGS CXXFLAGS)
  stampdup_buildflags(STAMPDUP_LDFLAGS LDFLAGS)
  # Debian 12's dpkg-buildflags does not give control-flow protection yet
  # (x86's CET, arm64's BTI and PAC); later releases do, and then it is not
  # given twice.
  if(STAMPDUP_DEB_ARCH MATCHES "^(amd64|i386)$")
    set(branch_protection -fcf-protection)
  elseif(STAMPDUP_DEB_ARCH STREQUAL "arm64")
    set(branch_protection -mbranch-protection=standard)
  endif()
  if(branch_protection AND NOT branch_protection IN_LIST STAMPDUP_CXXFLAGS)
    list(APPEND STAMPDUP_CXXFLAGS ${branch_protection})
  endif()
  add_compile_options(${STAMPDUP_CPPFLAGS} ${STAMPDUP_CXXFLAGS})
  add_link_options(${STAMPDUP_LDFLAGS} -Wl,--as-needed)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported()
endif()
