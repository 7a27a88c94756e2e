# SPDX-License-Identifier: MIT
# Read by cpack for each generator: the Debian package leaves the licence
# component out, as Debian keeps the licence in the copyright file. All the
# components it has go into the one package.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
  set(CPACK_COMPONENTS_ALL program)
endif()
