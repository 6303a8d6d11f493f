# The version every program answers to --version: the project's version from
# project() and the commit the build was configured from. A source tree
# without git (a tarball) says "unknown". The configure step runs again when
# HEAD moves, so the commit follows new commits; the generated source changes
# only when the text does.
set(LORVANE_BUILD_COMMIT "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} rev-parse --short=12 HEAD
                  OUTPUT_VARIABLE lorvane_commit OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE lorvane_git_result ERROR_QUIET)
  if(lorvane_git_result EQUAL 0 AND lorvane_commit)
    set(LORVANE_BUILD_COMMIT ${lorvane_commit})
    # HEAD, packed-refs and the branch HEAD names (a loose ref; a packed one
    # changes packed-refs), wherever this work tree keeps them.
    execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} symbolic-ref -q HEAD
                    OUTPUT_VARIABLE branch_ref OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    foreach(ref HEAD packed-refs ${branch_ref})
      execute_process(COMMAND ${GIT_EXECUTABLE} -C ${CMAKE_SOURCE_DIR} rev-parse --path-format=absolute
                              --git-path ${ref}
                      OUTPUT_VARIABLE ref_path OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
      if(ref_path AND EXISTS ${ref_path})
        set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ref_path})
      endif()
    endforeach()
  endif()
endif()
set(LORVANE_VERSION_SOURCE ${CMAKE_BINARY_DIR}/generated/worker/common/build_version.cpp)
configure_file(${CMAKE_SOURCE_DIR}/worker/common/build_version.cpp.in ${LORVANE_VERSION_SOURCE} @ONLY)
