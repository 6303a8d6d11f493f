# A Debian package of this build: `cpack -G DEB` in the build folder (or
# `cpack --config BUILD/CPackConfig.cmake -B DIR` to put it elsewhere) makes
# lorvane-worker_{version}_{arch}.deb. It holds what `cmake --install` puts
# under /usr (every program, stripped, the systemd units, the documents) and
# beside it the environment file as the configuration file
# /etc/lorvane/worker.env, the copyright and the changelog; the maintainer
# scripts in packaging/debian/ make the lorvane account and /var/lib/lorvane
# (kept on removal, removed on purge). Its dependencies are read from the
# libraries the programs link (dpkg-shlibdeps).
set(LORVANE_DEBIAN_DIR ${CMAKE_SOURCE_DIR}/packaging/debian)
set(LORVANE_PACKAGE_MAINTAINER "Lorvane worker developers <lorvane-worker@example.org>"
    CACHE STRING "The Debian package's Maintainer field")
set(LORVANE_PACKAGE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/lorvane-worker)

# What the package holds beyond `cmake --install`: run by cpack only, in its
# staging folder (file(INSTALL) puts DESTDIR in front).
configure_file(${LORVANE_DEBIAN_DIR}/changelog.in ${CMAKE_BINARY_DIR}/packaging/debian/changelog @ONLY)
file(WRITE ${CMAKE_BINARY_DIR}/packaging/debian/package_files.cmake "
file(INSTALL \"${CMAKE_SOURCE_DIR}/packaging/lorvane-worker.env.example\" DESTINATION /etc/lorvane
     RENAME worker.env PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ)
file(INSTALL \"${LORVANE_DEBIAN_DIR}/copyright\" DESTINATION /usr/${LORVANE_PACKAGE_DOC_DIR})
execute_process(COMMAND gzip -9nc \"${CMAKE_BINARY_DIR}/packaging/debian/changelog\"
                OUTPUT_FILE \"${CMAKE_BINARY_DIR}/packaging/debian/changelog.gz\" COMMAND_ERROR_IS_FATAL ANY)
file(INSTALL \"${CMAKE_BINARY_DIR}/packaging/debian/changelog.gz\" DESTINATION /usr/${LORVANE_PACKAGE_DOC_DIR})
")
set(CPACK_INSTALL_SCRIPTS ${CMAKE_BINARY_DIR}/packaging/debian/package_files.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lorvane-worker)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_CONTACT "${LORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "captions, tags and names for a host application's images")
# The operator tools named in the description are the listed programs
# (cmake/Programs.cmake) other than the worker and the two for trying it.
set(lorvane_tool_names)
foreach(program IN LISTS LORVANE_PROGRAMS)
  if(NOT program MATCHES "^lorvane-(worker|station-standin|demo-host)$")
    string(REGEX REPLACE "^lorvane-" "" name "${program}")
    list(APPEND lorvane_tool_names "${name}")
  endif()
endforeach()
list(JOIN lorvane_tool_names ", " lorvane_tools_text)
# Its words in lines of at most 76 characters, as Debian's tools want them.
set(lorvane_words
    "A background worker that enriches the image assets of a host application's"
    "SQLite database: a caption, object tags with boxes and outlines, a caption"
    "embedding and a descriptive display name, asked of a Lorvane vision station."
    "It comes with operator tools (${lorvane_tools_text}), a stand-in station and"
    "a demo host for trying it, and systemd units that are installed but not enabled.")
list(JOIN lorvane_words " " lorvane_words)
string(REPLACE " " ";" lorvane_words "${lorvane_words}")
set(CPACK_PACKAGE_DESCRIPTION "")
set(lorvane_line "")
foreach(word IN LISTS lorvane_words)
  string(LENGTH "${lorvane_line} ${word}" length)
  if(lorvane_line STREQUAL "")
    set(lorvane_line "${word}")
  elseif(length GREATER 76)
    string(APPEND CPACK_PACKAGE_DESCRIPTION "${lorvane_line}\n")
    set(lorvane_line "${word}")
  else()
    string(APPEND lorvane_line " ${word}")
  endif()
endforeach()
string(APPEND CPACK_PACKAGE_DESCRIPTION "${lorvane_line}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${LORVANE_DEBIAN_DIR}/conffiles ${LORVANE_DEBIAN_DIR}/postinst ${LORVANE_DEBIAN_DIR}/prerm
    ${LORVANE_DEBIAN_DIR}/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# cpack packages what was built, as `cmake --install` installs it, without
# first building everything (the tests included) again.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)
# Only what `cmake --install` installs, not the build's other projects.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};ALL;/")
include(CPack)
