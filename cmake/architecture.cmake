# SPDX-License-Identifier: MIT
# The architecture the program is built for, as RPM names it
# (STAMPDUP_RPM_ARCH: x86_64, aarch64, i686) and as Debian does
# (STAMPDUP_DEB_ARCH: amd64, arm64, i386), from the compiler's target, so
# that a cross build hardens and packs for its target, not for the host.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
  OUTPUT_VARIABLE STAMPDUP_RPM_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
string(REGEX REPLACE "-.*" "" STAMPDUP_RPM_ARCH "${STAMPDUP_RPM_ARCH}")
if(STAMPDUP_RPM_ARCH STREQUAL "x86_64")
  set(STAMPDUP_DEB_ARCH amd64)
elseif(STAMPDUP_RPM_ARCH STREQUAL "aarch64")
  set(STAMPDUP_DEB_ARCH arm64)
elseif(STAMPDUP_RPM_ARCH MATCHES "^i[3-6]86$")
  set(STAMPDUP_DEB_ARCH i386)
else()
  set(STAMPDUP_DEB_ARCH ${STAMPDUP_RPM_ARCH})
endif()
