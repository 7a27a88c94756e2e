# SPDX-License-Identifier: MIT
# cmake -DSRC=... -DBUILD=... -DVERSION=... -DEPOCH=... -DMAINTAINER=...
#   -DSUMMARY=... -P freedos_zip.cmake
# STAMPDUP.ZIP in BUILD, laid out as FreeDOS packages are: APPINFO/STAMPDUP.LSM,
# BIN/STAMPDUP.COM, the manuals and the licence (BUILD's texts) in
# DOC/STAMPDUP, and the sources of SRC's commit, as git archive gives them,
# in SOURCE/STAMPDUP/SOURCES.ZIP, as their names are not 8.3. Every file is
# dated EPOCH and made rw-r--r--, and zip keeps no extra fields, so that the
# same commit gives the same bytes.
set(stage ${BUILD}/freedos)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage}/APPINFO ${stage}/BIN ${stage}/DOC/STAMPDUP
  ${stage}/SOURCE/STAMPDUP)
set(ENV{SOURCE_DATE_EPOCH} ${EPOCH})
set(ENV{TZ} UTC)
string(TIMESTAMP entered "%Y-%m-%d" UTC)
# The LSM's fields; the project has no download site yet.
if(MAINTAINER STREQUAL "")
  set(MAINTAINER "unknown (STAMPDUP_MAINTAINER is empty)")
endif()
set(lsm
  "Begin3"
  "Title:          stampdup"
  "Version:        ${VERSION}"
  "Entered-date:   ${entered}"
  "Description:    ${SUMMARY}"
  "Keywords:       date, time, stamp, file, copy, touch"
  "Author:         ${MAINTAINER}"
  "Maintained-by:  ${MAINTAINER}"
  "Primary-site:   none yet (the project has no download site)"
  "Platforms:      DOS (386 or later), FreeDOS"
  "Copying-policy: MIT"
  "End")
list(JOIN lsm "\r\n" text)
file(WRITE ${stage}/APPINFO/STAMPDUP.LSM "${text}\r\n")
file(COPY_FILE ${BUILD}/STAMPDUP.COM ${stage}/BIN/STAMPDUP.COM)
foreach(text LICENSE.TXT STAMPDUP.TXT STAMPJA.TXT)
  file(COPY_FILE ${BUILD}/${text} ${stage}/DOC/STAMPDUP/${text})
endforeach()
# The sources are a commit's: a tree that is no git checkout (sources
# unpacked from an archive) makes no package, but builds the rest.
execute_process(COMMAND git -c safe.directory=${SRC} -C ${SRC} archive
    --format=zip --prefix=stampdup-${VERSION}/
    -o ${stage}/SOURCE/STAMPDUP/SOURCES.ZIP HEAD
  RESULT_VARIABLE failed)
if(failed)
  message(WARNING "STAMPDUP.ZIP is not made: ${SRC} is no git checkout "
    "(or git is missing)")
  file(REMOVE ${BUILD}/STAMPDUP.ZIP)
  return()
endif()
set(files APPINFO/STAMPDUP.LSM BIN/STAMPDUP.COM DOC/STAMPDUP/LICENSE.TXT
  DOC/STAMPDUP/STAMPDUP.TXT DOC/STAMPDUP/STAMPJA.TXT
  SOURCE/STAMPDUP/SOURCES.ZIP)
foreach(file ${files})
  file(CHMOD ${stage}/${file} FILE_PERMISSIONS OWNER_READ OWNER_WRITE
    GROUP_READ WORLD_READ)
endforeach()
execute_process(COMMAND touch -d @${EPOCH} ${files} WORKING_DIRECTORY ${stage}
  RESULT_VARIABLE failed)
file(REMOVE ${BUILD}/STAMPDUP.ZIP)
if(NOT failed)
  execute_process(COMMAND zip -X -D -q ${BUILD}/STAMPDUP.ZIP ${files}
    WORKING_DIRECTORY ${stage} RESULT_VARIABLE failed)
endif()
if(failed)
  message(FATAL_ERROR "STAMPDUP.ZIP could not be made")
endif()
