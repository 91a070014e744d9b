# The program's version, which the updater compares with the version of a new program, and
# the check that keeps a release from shipping without the operator's own publisher key.
#
#   -DLAUNCHER_VERSION=1.2.0.0   the version the program is built as (up to four numbers)
#   -DLAUNCHER_RELEASE=ON        configure the shipped program: fails while the built-in
#                                SETUP.INI carries the placeholder publisher key, an invalid
#                                key, or allow_unsigned=1

set(LAUNCHER_VERSION "1.0.0.0" CACHE STRING "Version of the program (up to four dotted numbers)")
option(LAUNCHER_RELEASE "Configure the shipped program (refuses the placeholder publisher key)" OFF)

if(NOT LAUNCHER_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
  message(FATAL_ERROR "LAUNCHER_VERSION '${LAUNCHER_VERSION}' is not up to four dotted numbers")
endif()
target_compile_definitions(launcher_updater PRIVATE
  LAUNCHER_PROGRAM_VERSION="${LAUNCHER_VERSION}")

# The key shipped in the repository; nobody holds its private half, so a program built with
# it would refuse every update.
set(launcher_placeholder_key "eIyY59BPtS79gDOmkomudO1heFw4+geKiKX7h4q/5Nc=")

# The check is made again whenever the built-in settings change.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/resources/SETUP.INI)

# The value of `key` in section [updater] of the built-in settings.
function(launcher_updater_setting key out)
  file(STRINGS ${CMAKE_SOURCE_DIR}/src/resources/SETUP.INI lines)
  set(section "")
  set(value "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line MATCHES "^\\[(.*)\\]$")
      string(TOLOWER "${CMAKE_MATCH_1}" section)
    elseif(section STREQUAL "updater" AND line MATCHES "^${key}[ \t]*=(.*)$")
      string(STRIP "${CMAKE_MATCH_1}" value)
    endif()
  endforeach()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

launcher_updater_setting(publisher_key launcher_key)
launcher_updater_setting(allow_unsigned launcher_allow_unsigned)

set(launcher_key_problem "")
if(launcher_key STREQUAL launcher_placeholder_key)
  set(launcher_key_problem "carries the placeholder publisher key")
elseif(NOT launcher_key MATCHES "^[A-Za-z0-9+/]+=*$")
  set(launcher_key_problem "has no valid publisher key")
elseif(launcher_allow_unsigned STREQUAL "1")
  set(launcher_key_problem "lets unsigned update servers through (allow_unsigned=1)")
endif()

if(launcher_key_problem)
  set(launcher_key_text "src/resources/SETUP.INI ${launcher_key_problem} in [updater]")
  if(LAUNCHER_RELEASE)
    message(FATAL_ERROR "${launcher_key_text}. Put the public key printed by "
      "'update-server/publish.py keygen' there before building the release.")
  else()
    message(WARNING "${launcher_key_text}: this build refuses every update signed by a real "
      "publisher (fine for development and tests; a release build fails here).")
  endif()
endif()
