# SPDX-License-Identifier: MIT
# The changelogs of the packages, made from NEWS, where each version's
# entry is written once:
#
#   stampdup 1.11, Sun 20 Dec 2026
#
#   - What it brought, an item a dash,
#     continued two blanks in.
#
# The Debian changelog names the maintainer and gives the date at noon UTC;
# the RPM changelog takes the same items.
function(stampdup_changelogs news deb rpm maintainer)
  file(STRINGS ${news} lines)
  set(deb_text "")
  set(rpm_text "")
  set(open_entry "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^stampdup ([0-9.]+), ([A-Z][a-z][a-z]) ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+)$")
      set(version ${CMAKE_MATCH_1})
      set(weekday ${CMAKE_MATCH_2})
      set(day ${CMAKE_MATCH_3})
      set(month ${CMAKE_MATCH_4})
      set(year ${CMAKE_MATCH_5})
      string(APPEND deb_text "${open_entry}"
        "stampdup (${version}) unstable; urgency=medium\n\n")
      if(NOT rpm_text STREQUAL "")
        string(APPEND rpm_text "\n")
      endif()
      string(APPEND rpm_text
        "* ${weekday} ${month} ${day} ${year} ${maintainer} - ${version}-1\n")
      set(open_entry
        "\n -- ${maintainer}  ${weekday}, ${day} ${month} ${year} 12:00:00 +0000\n")
    elseif(line MATCHES "^- (.*)$")
      string(APPEND deb_text "  * ${CMAKE_MATCH_1}\n")
      string(APPEND rpm_text "- ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^  (.*)$")
      string(APPEND deb_text "    ${CMAKE_MATCH_1}\n")
      string(APPEND rpm_text "  ${CMAKE_MATCH_1}\n")
    elseif(NOT line STREQUAL "")
      message(FATAL_ERROR "NEWS: a line of no known form: ${line}")
    endif()
  endforeach()
  if(open_entry STREQUAL "")
    message(FATAL_ERROR "NEWS: no entry")
  endif()
  file(WRITE ${deb} "${deb_text}${open_entry}")
  file(WRITE ${rpm} "${rpm_text}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${news})
endfunction()
