# The programs this build makes, listed once. Installing, the repository's
# bin link, the Debian package and the tests all take them from here; a new
# program adds its line and nothing else. After every folder is read,
# lorvane_check_programs() stops the configure step when a listed name is not
# a target or an executable named lorvane-* is missing from the list.
set(LORVANE_PROGRAMS
  lorvane-worker
  lorvane-station-standin
  lorvane-demo-host
  lorvane-status
  lorvane-search
  lorvane-gallery
  lorvane-check
  lorvane-requeue
  lorvane-reembed
  lorvane-restore-names
  lorvane-console
  lorvane-pause
)

function(lorvane_collect_executables dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  set(found)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" AND target MATCHES "^lorvane-")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    lorvane_collect_executables(${subdir} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(lorvane_check_programs)
  foreach(program IN LISTS LORVANE_PROGRAMS)
    if(NOT TARGET ${program})
      message(FATAL_ERROR "cmake/Programs.cmake lists ${program}, which no folder defines")
    endif()
  endforeach()
  lorvane_collect_executables(${CMAKE_SOURCE_DIR} executables)
  foreach(program IN LISTS executables)
    if(NOT program IN_LIST LORVANE_PROGRAMS)
      message(FATAL_ERROR "${program} is built but missing from LORVANE_PROGRAMS in cmake/Programs.cmake")
    endif()
  endforeach()
endfunction()
