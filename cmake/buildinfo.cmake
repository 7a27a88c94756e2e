# SPDX-License-Identifier: MIT
# Run by cpack after each package it makes (CPACK_POST_BUILD_SCRIPTS):
# writes CPACK_STAMPDUP_BUILDINFO beside the packages, as Debian's .buildinfo
# records a build, so that an outsider can tell which toolchain reproduces
# the packages' hashes: the source version, the architecture, the Debian
# packages (and versions) that own the tools, start files and libraries the
# build used, SOURCE_DATE_EPOCH, and the SHA-256 of every package of the
# build that is there. Nothing in it names a folder of the build or of the
# sources, so that two builds of one commit give the same file.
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
set(depends "")
foreach(package IN LISTS packages)
  execute_process(COMMAND ${dpkg_query} -W --showformat=\${Version} ${package}
    OUTPUT_VARIABLE version COMMAND_ERROR_IS_FATAL ANY)
  # The build's own architecture goes without saying, as in Debian's.
  string(REGEX REPLACE ":${build_arch}$" "" package ${package})
  if(NOT depends STREQUAL "")
    string(APPEND depends ",")
  endif()
  string(APPEND depends "\n ${package} (= ${version})")
endforeach()

# The package just made is still in cpack's own folder, and copied to
# CPACK_PACKAGE_DIRECTORY after this script; the others are there already.
set(dir ${CPACK_PACKAGE_DIRECTORY})
set(checksums "")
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
    string(APPEND checksums "\n ${hash} ${size} ${artifact}")
  endif()
endforeach()

set(text "Format: 1.0\nSource: stampdup\nBinary: stampdup\n")
string(APPEND text "Architecture: ${CPACK_STAMPDUP_BUILDINFO_ARCH}\n"
  "Version: ${CPACK_PACKAGE_VERSION}\n"
  "Checksums-Sha256:${checksums}\n")
if(build_arch)
  string(APPEND text "Build-Architecture: ${build_arch}\n")
endif()
string(APPEND text "Installed-Build-Depends:${depends}\n")
if(unowned)
  list(JOIN unowned "\n " unowned)
  string(APPEND text "Build-Tools-Without-Package:\n ${unowned}\n")
endif()
string(APPEND text "Environment:\n")
foreach(variable IN LISTS CPACK_STAMPDUP_BUILDINFO_ENVIRONMENT)
  string(REGEX REPLACE "^([^=]*)=(.*)$" " \\1=\"\\2\"\n" variable ${variable})
  string(APPEND text "${variable}")
endforeach()
string(APPEND text
  " SOURCE_DATE_EPOCH=\"${CPACK_STAMPDUP_SOURCE_DATE_EPOCH}\"\n")
file(WRITE ${dir}/${CPACK_STAMPDUP_BUILDINFO} "${text}")
