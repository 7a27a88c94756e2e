# SPDX-License-Identifier: MIT
# Installing, and the packages: a Debian package and an RPM on POSIX hosts,
# a zip for Windows and one for MS-DOS.
set(CPACK_PACKAGE_NAME stampdup)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "copy the date stamp of a file, or the newest of many")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "stampdup gives a file the last-write date and time of another, or the\n"
  "newest of a list of files. The stamp is the MS-DOS packed local date and\n"
  "time with its two-second resolution, as ZIP and LZH archives and FAT\n"
  "media keep it. The contents of files are never read or changed. Lists\n"
  "of files can come from response files, pipes included.")
set(STAMPDUP_MAINTAINER "stampdup developers <noreply@stampdup.invalid>"
  CACHE STRING "Maintainer of the packages, as Name <address>")
# Every generator packs for the target's architecture, with the dates of
# SOURCE_DATE_EPOCH (cmake/cpack_generators.cmake).
set(CPACK_PROJECT_CONFIG_FILE
  ${CMAKE_CURRENT_SOURCE_DIR}/cmake/cpack_generators.cmake)
set(CPACK_STAMPDUP_SOURCE_DATE_EPOCH ${STAMPDUP_SOURCE_DATE_EPOCH})
# Folders are made rwxr-xr-x, whatever the umask of the build, by the
# install and by cpack.
set(STAMPDUP_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
  GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  ${STAMPDUP_DIRECTORY_PERMISSIONS})
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  ${STAMPDUP_DIRECTORY_PERMISSIONS})
set(CPACK_STAMPDUP_DEB_ARCH ${STAMPDUP_DEB_ARCH})

# A record of the build beside the packages (cmake/buildinfo.cmake): the
# programs named here, the compiler, the linker, CMake and Ninja, and the
# start files and libraries that the compiler links with, each found where
# the compiler finds it. For a Debian architecture it is Debian's
# stampdup_VERSION_ARCH.buildinfo; for the zips, whose targets are not
# Debian's to name, stampdup-VERSION-ARCH-build.txt, of the same facts in a
# form of its own.
function(stampdup_buildinfo arch artifacts programs)
  set(tools ${CMAKE_CXX_COMPILER} ${CMAKE_LINKER} ${CMAKE_STRIP}
    ${CMAKE_COMMAND} ${CMAKE_CPACK_COMMAND} ${CMAKE_MAKE_PROGRAM})
  foreach(name crt1.o crt2.o libc.a libmsvcrt.a libwinpthread.a libstdc++.a
      libgcc.a)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
      OUTPUT_VARIABLE file OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(IS_ABSOLUTE "${file}" AND EXISTS "${file}")
      file(REAL_PATH ${file} file)
      list(APPEND tools ${file})
    endif()
  endforeach()
  foreach(program IN LISTS programs)
    find_program(STAMPDUP_TOOL_${program} ${program})
    if(STAMPDUP_TOOL_${program})
      list(APPEND tools ${STAMPDUP_TOOL_${program}})
    endif()
  endforeach()
  set(CPACK_STAMPDUP_BUILD_TOOLS ${tools} PARENT_SCOPE)
  set(CPACK_STAMPDUP_ARTIFACTS ${artifacts} PARENT_SCOPE)
  set(CPACK_STAMPDUP_BUILDINFO_ARCH ${arch} PARENT_SCOPE)
  if(WIN32 OR STAMPDUP_DOS)
    set(CPACK_STAMPDUP_BUILDINFO_DEBIAN OFF PARENT_SCOPE)
    set(CPACK_STAMPDUP_BUILDINFO stampdup-${PROJECT_VERSION}-${arch}-build.txt
      PARENT_SCOPE)
  else()
    set(CPACK_STAMPDUP_BUILDINFO_DEBIAN ON PARENT_SCOPE)
    set(CPACK_STAMPDUP_BUILDINFO stampdup_${PROJECT_VERSION}_${arch}.buildinfo
      PARENT_SCOPE)
  endif()
  set(CPACK_POST_BUILD_SCRIPTS
    ${CMAKE_CURRENT_SOURCE_DIR}/cmake/buildinfo.cmake PARENT_SCOPE)
endfunction()
if(STAMPDUP_HARDEN)
  set(CPACK_STAMPDUP_BUILDINFO_ENVIRONMENT
    DEB_BUILD_MAINT_OPTIONS=hardening=+all)
endif()

if(WIN32 OR STAMPDUP_DOS)
  # stampdup.exe with a README of its own for Windows users, the licence and
  # the manuals as text files that Windows programs show as they should: CR
  # LF line ends, the Japanese manual in code page 932. For MS-DOS,
  # STAMPDUP.COM with the licence and the manuals under names of 8.3
  # characters, at the top of the zip, where every unzip of DOS puts them.
  if(STAMPDUP_DOS)
    set(texts LICENSE:LICENSE.TXT: frontend/stampdup.1:STAMPDUP.TXT:en
      frontend/ja/stampdup.1:STAMPJA.TXT:ja)
  else()
    set(texts packaging/windows-readme.txt:README.txt: LICENSE:LICENSE.txt:
      frontend/stampdup.1:stampdup.txt:en
      frontend/ja/stampdup.1:stampdup-ja.txt:ja)
  endif()
  set(WINDOWS_TEXTS)
  foreach(text ${texts})
    string(REPLACE ":" ";" text ${text})
    list(GET text 0 input)
    list(GET text 1 output)
    list(GET text 2 man)
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${output}
      COMMAND ${CMAKE_COMMAND} -DMAN=${man}
        -DINPUT=${CMAKE_CURRENT_SOURCE_DIR}/${input}
        -DOUTPUT=${CMAKE_CURRENT_BINARY_DIR}/${output}
        -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/text_file.cmake
      DEPENDS ${input} cmake/text_file.cmake)
    list(APPEND WINDOWS_TEXTS ${CMAKE_CURRENT_BINARY_DIR}/${output})
  endforeach()
  add_custom_target(windows_texts ALL DEPENDS ${WINDOWS_TEXTS})
  if(STAMPDUP_DOS)
    # Beside the zip, the FreeDOS package (cmake/freedos_zip.cmake), made
    # again at every build, as its sources are those of the commit.
    add_custom_target(freedos_zip ALL
      COMMAND ${CMAKE_COMMAND} -DSRC=${CMAKE_CURRENT_SOURCE_DIR}
        -DBUILD=${CMAKE_CURRENT_BINARY_DIR} -DVERSION=${PROJECT_VERSION}
        -DEPOCH=${STAMPDUP_SOURCE_DATE_EPOCH}
        "-DMAINTAINER=${STAMPDUP_MAINTAINER}"
        "-DSUMMARY=${CPACK_PACKAGE_DESCRIPTION_SUMMARY}"
        -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/freedos_zip.cmake
      BYPRODUCTS ${CMAKE_CURRENT_BINARY_DIR}/STAMPDUP.ZIP
      VERBATIM)
    add_dependencies(freedos_zip stampdup windows_texts)
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/STAMPDUP.COM DESTINATION .)
    set(CPACK_PACKAGE_FILE_NAME stampdup-${PROJECT_VERSION}-dos)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
    set(zip_arch dos)
  else()
    install(TARGETS stampdup RUNTIME DESTINATION .)
    set(zip_arch win64)
  endif()
  install(FILES ${WINDOWS_TEXTS} DESTINATION .)
  set(CPACK_GENERATOR ZIP)
  set(zip_artifacts stampdup-${PROJECT_VERSION}-${zip_arch}.zip)
  set(zip_programs mandoc groff col iconv)
  if(STAMPDUP_DOS)
    # The FreeDOS package too, which the build made before.
    list(APPEND zip_artifacts STAMPDUP.ZIP)
    list(APPEND zip_programs zip git)
  endif()
  stampdup_buildinfo(${zip_arch} "${zip_artifacts}" "${zip_programs}")
  include(CPack)
  if(STAMPDUP_TESTS OR STAMPDUP_DOS)
    include(cmake/package_tests.cmake)
  endif()
  return()
endif()

include(GNUInstallDirs)
install(TARGETS stampdup RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  COMPONENT program)
# Compressed as Debian expects: gzip -9, no name or time in the header.
function(stampdup_gzip source output)
  get_filename_component(dir ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND gzip -9nc ${source} > ${output}
    DEPENDS ${source})
endfunction()
# The changelogs, from NEWS, name the maintainer of the packages.
include(${CMAKE_CURRENT_LIST_DIR}/news.cmake)
stampdup_changelogs(${CMAKE_CURRENT_SOURCE_DIR}/NEWS
  ${CMAKE_CURRENT_BINARY_DIR}/changelog
  ${CMAKE_CURRENT_BINARY_DIR}/rpm-changelog "${STAMPDUP_MAINTAINER}")
set(MANPAGE_GZ ${CMAKE_CURRENT_BINARY_DIR}/stampdup.1.gz)
set(MANPAGE_JA_GZ ${CMAKE_CURRENT_BINARY_DIR}/ja/stampdup.1.gz)
set(CHANGELOG_GZ ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
stampdup_gzip(${CMAKE_CURRENT_SOURCE_DIR}/frontend/stampdup.1 ${MANPAGE_GZ})
stampdup_gzip(${CMAKE_CURRENT_SOURCE_DIR}/frontend/ja/stampdup.1
  ${MANPAGE_JA_GZ})
stampdup_gzip(${CMAKE_CURRENT_BINARY_DIR}/changelog ${CHANGELOG_GZ})
add_custom_target(compressed_docs ALL
  DEPENDS ${MANPAGE_GZ} ${MANPAGE_JA_GZ} ${CHANGELOG_GZ})
install(FILES ${MANPAGE_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
  COMPONENT program)
install(FILES ${MANPAGE_JA_GZ} DESTINATION ${CMAKE_INSTALL_MANDIR}/ja/man1
  COMPONENT program)
install(FILES packaging/copyright ${CHANGELOG_GZ}
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT program)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/licenses/stampdup
  COMPONENT licence)

# One package of all the components, the Debian one without the licence
# (cmake/cpack_generators.cmake).
set(CPACK_GENERATOR DEB RPM)
set(CPACK_COMPONENTS_ALL program licence)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${STAMPDUP_DEB_ARCH})
set(CPACK_RPM_PACKAGE_ARCHITECTURE ${STAMPDUP_RPM_ARCH})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${STAMPDUP_MAINTAINER})
# Depends as dpkg-shlibdeps finds it: the C library of the build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
# RPM's summary is capitalised, as rpmlint expects; Debian's synopsis is not.
string(SUBSTRING "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" 0 1 first)
string(SUBSTRING "${CPACK_PACKAGE_DESCRIPTION_SUMMARY}" 1 -1 rest)
string(TOUPPER ${first} first)
set(CPACK_RPM_PACKAGE_SUMMARY "${first}${rest}")
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP Applications/File)
set(CPACK_PACKAGE_VENDOR "stampdup developers")
set(CPACK_RPM_CHANGELOG_FILE ${CMAKE_CURRENT_BINARY_DIR}/rpm-changelog)
set(CPACK_RPM_USER_FILELIST
  "%license ${CPACK_PACKAGING_INSTALL_PREFIX}/share/licenses/stampdup/LICENSE")
set(CPACK_RPM_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_RELOCATABLE OFF)
stampdup_buildinfo(${STAMPDUP_DEB_ARCH}
  "stampdup_${PROJECT_VERSION}_${STAMPDUP_DEB_ARCH}.deb;stampdup-${PROJECT_VERSION}-1.${STAMPDUP_RPM_ARCH}.rpm"
  "gzip;dpkg-buildflags;dpkg-deb;dpkg-shlibdeps;rpmbuild")
# The maintainer as the packager; no build-id links, as the debugging
# symbols are not packaged; the build time and host are not the build's but
# SOURCE_DATE_EPOCH and a fixed name, and no file is dated after it.
string(CONCAT CPACK_RPM_SPEC_MORE_DEFINE
  "%define packager ${STAMPDUP_MAINTAINER}\n"
  "%define _build_id_links none\n"
  "%define use_source_date_epoch_as_buildtime 1\n"
  "%define clamp_mtime_to_source_date_epoch 1\n"
  "%define _buildhost reproducible")
# Directories that the system's own packages own.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
  /usr/share/man /usr/share/man/man1 /usr/share/man/ja /usr/share/man/ja/man1
  /usr/share/licenses)
include(CPack)

option(STAMPDUP_PACKAGE_TESTS "Test the Debian package and the RPM" OFF)
if(STAMPDUP_PACKAGE_TESTS)
  include(cmake/package_tests.cmake)
endif()
