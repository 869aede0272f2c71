# Writes the program's version into a header, run on every build so that a
# new commit shows without a new configure. The header is rewritten only when
# the version changes, so an unchanged checkout rebuilds nothing.
#
#   cmake -DSOURCE_DIR=<checkout> -DPROJECT_VERSION=<x.y.z> -DOUT=<header> -P app_version.cmake
#
# The version is the project's own (CMakeLists.txt), followed by where the
# checkout stands as `git describe` says it: "0.1.0" on a tagged commit,
# "0.1.0-12-gabc1234" twelve commits later, "-dirty" with uncommitted changes.
# With no tag yet, the count is of every commit. Without git or a checkout
# (a source archive) it is the project version alone. DESCRIBE, when given,
# stands for git's answer.

if(NOT DEFINED DESCRIBE)
  set(DESCRIBE "")
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS "${SOURCE_DIR}/.git")
    execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" describe --tags --always --dirty
                    OUTPUT_VARIABLE DESCRIBE RESULT_VARIABLE rc ERROR_QUIET
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT rc EQUAL 0)
      set(DESCRIBE "")
    endif()
    if(DESCRIBE MATCHES "^[0-9a-f]+(-dirty)?$")
      # No tag: count the commits instead, so later builds sort later.
      execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-list --count HEAD
                      OUTPUT_VARIABLE COMMITS RESULT_VARIABLE rc ERROR_QUIET
                      OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT rc EQUAL 0)
        set(COMMITS "")
      endif()
    endif()
  endif()
endif()

set(version "${PROJECT_VERSION}")
if(DESCRIBE MATCHES "-([0-9]+)-g([0-9a-f]+)(-dirty)?$")
  string(APPEND version "-${CMAKE_MATCH_1}-g${CMAKE_MATCH_2}${CMAKE_MATCH_3}")
elseif(DESCRIBE MATCHES "^([0-9a-f]+)(-dirty)?$")
  if(COMMITS)
    string(APPEND version "-${COMMITS}-g${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
  else()
    string(APPEND version "-g${CMAKE_MATCH_1}${CMAKE_MATCH_2}")
  endif()
elseif(DESCRIBE MATCHES "-dirty$")
  string(APPEND version "-dirty")
endif()

if(DEFINED OUT)
  set(content "// Written by cmake/app_version.cmake on every build.\n#define KESTRUNE_VERSION \"${version}\"\n")
  if(EXISTS "${OUT}")
    file(READ "${OUT}" old)
  endif()
  if(NOT content STREQUAL old)
    file(WRITE "${OUT}" "${content}")
  endif()
else()
  message("${version}")
endif()
