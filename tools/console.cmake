# lorvane-console: a small HTTP server with one live web page over the shared
# database (queue, workers, failures, assets, search, re-queue, re-embed).
# It reads and changes the database only through the operator tools'
# libraries (tools_status, tools_search, tools_gallery, tools_requeue,
# tools_reembed, tools_pause, tools_common), so it follows the other tools'
# rules; no file of it includes an SQLite header. The
# library holds everything but main(), so the tests and the benchmarks can
# reach the pieces.
set(CONSOLE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/console)

# The page's script and style rules are built into the program.
file(READ ${CONSOLE_DIR}/web/console.js CONSOLE_SCRIPT)
file(READ ${CONSOLE_DIR}/web/console.css CONSOLE_STYLE)
configure_file(${CONSOLE_DIR}/web_files.cpp.in ${CMAKE_CURRENT_BINARY_DIR}/console/web_files.cpp @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CONSOLE_DIR}/web/console.js ${CONSOLE_DIR}/web/console.css)

add_library(tools_console STATIC
  ${CONSOLE_DIR}/console_options.cpp
  ${CONSOLE_DIR}/request_guard.cpp
  ${CONSOLE_DIR}/session_table.cpp
  ${CONSOLE_DIR}/form_body.cpp
  ${CONSOLE_DIR}/overview.cpp
  ${CONSOLE_DIR}/overview_cache.cpp
  ${CONSOLE_DIR}/overview_page.cpp
  ${CONSOLE_DIR}/failure_list.cpp
  ${CONSOLE_DIR}/failures_page.cpp
  ${CONSOLE_DIR}/asset_pages.cpp
  ${CONSOLE_DIR}/action_pages.cpp
  ${CONSOLE_DIR}/page_frame.cpp
  ${CONSOLE_DIR}/console_banner.cpp
  ${CONSOLE_DIR}/thumbnail_cache.cpp
  ${CONSOLE_DIR}/reembed_job.cpp
  ${CONSOLE_DIR}/http_request.cpp
  ${CONSOLE_DIR}/http_server.cpp
  ${CONSOLE_DIR}/sign_in_throttle.cpp
  ${CONSOLE_DIR}/console_state.cpp
  ${CONSOLE_DIR}/route_table.cpp
  ${CONSOLE_DIR}/access_policy.cpp
  ${CONSOLE_DIR}/page_handlers.cpp
  ${CONSOLE_DIR}/change_handlers.cpp
  ${CONSOLE_DIR}/console_server.cpp
  ${CMAKE_CURRENT_BINARY_DIR}/console/web_files.cpp
)
target_link_libraries(tools_console
  PUBLIC tools_status tools_search tools_gallery tools_requeue tools_reembed tools_pause tools_common worker_common
         worker_store
  PRIVATE worker_options worker_embedding worker_image worker_providers PkgConfig::MICROHTTPD Threads::Threads)

add_executable(lorvane-console ${CONSOLE_DIR}/console_main.cpp)
target_link_libraries(lorvane-console PRIVATE tools_console worker_options)
