# SPDX-License-Identifier: MIT
# Read by cpack for each generator: the Debian package leaves the licence
# component out, as Debian keeps the licence in the copyright file. All the
# components it has go into the one package.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL program)
endif()
# Every generator dates what it packs by SOURCE_DATE_EPOCH, in UTC where
# the archive keeps local times (the zip's MS-DOS stamps), and
# dpkg-shlibdeps looks for the libraries of the target's architecture.
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_STAMPDUP_SOURCE_DATE_EPOCH})
set(ENV{TZ} UTC)
set(ENV{DEB_HOST_ARCH} ${CPACK_STAMPDUP_DEB_ARCH})
