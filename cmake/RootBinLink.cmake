# Makes the repository's bin/ a symbolic link to this build's programs, so
# the README's commands (bin/lorvane-worker, ...) and scripts/demo.sh run
# them. The worker takes its repository root from the path it was invoked
# by, without resolving links, so bin/lorvane-worker still means this
# repository's data/.
#
# A bin/ directory left by builds that wrote their programs there loses
# those programs and, once empty, becomes the link; a bin/ holding anything
# else is left alone with a warning.
set(lorvane_root_bin ${CMAKE_SOURCE_DIR}/bin)
file(RELATIVE_PATH lorvane_bin_target ${CMAKE_SOURCE_DIR} ${LORVANE_PROGRAM_DIR})

if(IS_SYMLINK ${lorvane_root_bin})
  file(READ_SYMLINK ${lorvane_root_bin} lorvane_bin_current)
  if(NOT lorvane_bin_current STREQUAL lorvane_bin_target)
    file(REMOVE ${lorvane_root_bin})
  endif()
elseif(IS_DIRECTORY ${lorvane_root_bin})
  foreach(program IN LISTS LORVANE_PROGRAMS)
    file(REMOVE ${lorvane_root_bin}/${program})
  endforeach()
  file(GLOB lorvane_bin_left ${lorvane_root_bin}/*)
  if(lorvane_bin_left)
    message(WARNING "${lorvane_root_bin} holds other files; it is not made a link to "
                    "${LORVANE_PROGRAM_DIR}")
  else()
    file(REMOVE_RECURSE ${lorvane_root_bin})
  endif()
elseif(EXISTS ${lorvane_root_bin})
  message(WARNING "${lorvane_root_bin} is not a directory; it is not made a link to "
                  "${LORVANE_PROGRAM_DIR}")
endif()

if(NOT EXISTS ${lorvane_root_bin} AND NOT IS_SYMLINK ${lorvane_root_bin})
  file(CREATE_LINK ${lorvane_bin_target} ${lorvane_root_bin} SYMBOLIC)
endif()
