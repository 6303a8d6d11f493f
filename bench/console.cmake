# console_overview_bench: the console's overview read and drawn on a
# library; console_thumbnail_bench: a page of reduced copies of large
# photographs made cold. bench/console_first_paint.sh runs both beside the
# browser's timings.
if(TARGET tools_console)
  add_executable(console_overview_bench ${CMAKE_CURRENT_LIST_DIR}/console_overview_bench.cpp)
  set_target_properties(console_overview_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(console_overview_bench PRIVATE tools_console worker_options SQLite::SQLite3)
  add_executable(console_thumbnail_bench ${CMAKE_CURRENT_LIST_DIR}/console_thumbnail_bench.cpp)
  set_target_properties(console_thumbnail_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(console_thumbnail_bench PRIVATE tools_console worker_image worker_options Threads::Threads)
endif()
