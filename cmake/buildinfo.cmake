# SPDX-License-Identifier: MIT
# Run by cpack after each package it makes (CPACK_POST_BUILD_SCRIPTS):
# writes CPACK_STAMPDUP_BUILDINFO beside the packages, so that an outsider
# can tell which toolchain reproduces the packages' hashes: the source
# version, the architecture, the Debian packages (and versions) that own
# the tools, start files and libraries the build used, SOURCE_DATE_EPOCH,
# and the SHA-256 of every package of the build that is there. For a Debian
# architecture it is a .buildinfo as Debian's records a build; for Windows
# and MS-DOS, which no Debian architecture names, a record of the same
# facts in a form of its own, one a line, each after the word that names
# it (CPACK_STAMPDUP_BUILDINFO_DEBIAN off). Nothing in it names a folder of
# the build or of the sources, so that two builds of one commit give the
# same file.
set(ENV{LC_ALL} C.UTF-8)
find_program(dpkg_query dpkg-query)
find_program(dpkg dpkg)
set(build_arch "")
if(dpkg)
  execute_process(COMMAND ${dpkg} --print-architecture
    OUTPUT_VARIABLE build_arch OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# The names of the tool $tool that a package may own, into $out: the tool
# as named, as its links resolve (/usr/bin/c++ is a link of the alternatives
# system, which no package owns; what it points to is), and, where /bin,
# /sbin and /lib are links into /usr, as named there (gzip is /bin/gzip).
function(names_of tool out)
  file(REAL_PATH ${tool} real)
  set(names ${tool} ${real})
  if(real MATCHES "^/usr(/(bin|sbin|lib[^/]*)/.*)$")
    set(short ${CMAKE_MATCH_1})
    if(EXISTS ${short})
      file(REAL_PATH ${short} merged)
      if(merged STREQUAL real)
        list(APPEND names ${short})
      endif()
    endif()
  endif()
  set(${out} ${names} PARENT_SCOPE)
endfunction()
set(paths)
foreach(tool IN LISTS CPACK_STAMPDUP_BUILD_TOOLS)
  names_of(${tool} names)
  list(APPEND paths ${names})
endforeach()
list(REMOVE_DUPLICATES paths)
set(owners "")
if(dpkg_query)
  # Paths that no package owns are left out of the answer (and the status
  # is then 1): they are listed as such below.
  execute_process(COMMAND ${dpkg_query} -S ${paths}
    OUTPUT_VARIABLE owners ERROR_QUIET)
endif()
string(REPLACE "\n" ";" owners "${owners}")
set(packages)
set(owned)
foreach(line IN LISTS owners)
  # "package[:arch][, package[:arch]...]: /path"; diversions are skipped.
  if(line MATCHES "^([^ /][^/]*): (/.*)$")
    list(APPEND owned ${CMAKE_MATCH_2})
    string(REPLACE ", " ";" names "${CMAKE_MATCH_1}")
    list(APPEND packages ${names})
  endif()
endforeach()
set(unowned)
foreach(tool IN LISTS CPACK_STAMPDUP_BUILD_TOOLS)
  names_of(${tool} names)
  set(found OFF)
  foreach(name IN LISTS names)
    if(name IN_LIST owned)
      set(found ON)
    endif()
  endforeach()
  if(NOT found)
    list(APPEND unowned ${tool})
  endif()
endforeach()
list(REMOVE_DUPLICATES packages)
list(SORT packages)
set(versions)
foreach(package IN LISTS packages)
  execute_process(COMMAND ${dpkg_query} -W --showformat=\${Version} ${package}
    OUTPUT_VARIABLE version COMMAND_ERROR_IS_FATAL ANY)
  # The build's own architecture goes without saying, as in Debian's.
  string(REGEX REPLACE ":${build_arch}$" "" package ${package})
  list(APPEND versions "${package} ${version}")
endforeach()

# The package just made is still in cpack's own folder, and copied to
# CPACK_PACKAGE_DIRECTORY after this script; the others are there already.
set(dir ${CPACK_PACKAGE_DIRECTORY})
set(checksums)
foreach(artifact IN LISTS CPACK_STAMPDUP_ARTIFACTS)
  set(file ${dir}/${artifact})
  foreach(made IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name ${made} NAME)
    if(name STREQUAL artifact)
      set(file ${made})
    endif()
  endforeach()
  if(EXISTS ${file})
    file(SHA256 ${file} hash)
    file(SIZE ${file} size)
    list(APPEND checksums "${hash} ${size} ${artifact}")
  endif()
endforeach()
set(environment ${CPACK_STAMPDUP_BUILDINFO_ENVIRONMENT}
  "SOURCE_DATE_EPOCH=${CPACK_STAMPDUP_SOURCE_DATE_EPOCH}")

# Appends to the variable $out Debian's field $name of the values after it,
# each on a line of its own after a space, $separator between them.
function(debian_field out name separator)
  set(field "${name}:")
  if(ARGN)
    list(JOIN ARGN "${separator}\n " values)
    string(APPEND field "\n ${values}")
  endif()
  set(${out} "${${out}}${field}\n" PARENT_SCOPE)
endfunction()

if(CPACK_STAMPDUP_BUILDINFO_DEBIAN)
  list(TRANSFORM versions REPLACE "^([^ ]*) (.*)$" "\\1 (= \\2)")
  list(TRANSFORM environment REPLACE "^([^=]*)=(.*)$" "\\1=\"\\2\"")
  set(text "Format: 1.0\nSource: stampdup\nBinary: stampdup\n")
  string(APPEND text "Architecture: ${CPACK_STAMPDUP_BUILDINFO_ARCH}\n"
    "Version: ${CPACK_PACKAGE_VERSION}\n")
  debian_field(text Checksums-Sha256 "" ${checksums})
  if(build_arch)
    string(APPEND text "Build-Architecture: ${build_arch}\n")
  endif()
  debian_field(text Installed-Build-Depends , ${versions})
  if(unowned)
    debian_field(text Build-Tools-Without-Package "" ${unowned})
  endif()
  debian_field(text Environment "" ${environment})
else()
  # A line a fact: the word that names it, then its values.
  set(lines "stampdup-build-record 1" "source stampdup ${CPACK_PACKAGE_VERSION}"
    "target ${CPACK_STAMPDUP_BUILDINFO_ARCH}")
  if(build_arch)
    list(APPEND lines "build-architecture ${build_arch}")
  endif()
  foreach(kind IN ITEMS sha256:checksums package:versions
      tool-without-package:unowned environment:environment)
    string(REPLACE ":" ";" kind ${kind})
    list(GET kind 1 values)
    list(GET kind 0 kind)
    foreach(value IN LISTS ${values})
      list(APPEND lines "${kind} ${value}")
    endforeach()
  endforeach()
  list(JOIN lines "\n" text)
  string(APPEND text "\n")
endif()
file(WRITE ${dir}/${CPACK_STAMPDUP_BUILDINFO} "${text}")
