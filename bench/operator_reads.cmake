# operator_reads_bench: lorvane-status, the console's overview (read anew
# and refreshed unchanged) and its failures page on libraries of 10k, 100k
# and 1M assets in the host's example layout, with and without the queue's
# index. scale_library builds those libraries (bench/scale_library.hpp), for
# any benchmark that measures at scale.
add_library(bench_scale_library STATIC ${CMAKE_CURRENT_LIST_DIR}/scale_library.cpp)
target_compile_definitions(bench_scale_library
  PRIVATE LORVANE_HOST_SCHEMA_SQL="${CMAKE_SOURCE_DIR}/tests/support/host_schema.sql")
target_link_libraries(bench_scale_library PUBLIC worker_store PRIVATE SQLiteCpp SQLite::SQLite3 worker_options)

if(TARGET tools_console)
  add_executable(operator_reads_bench ${CMAKE_CURRENT_LIST_DIR}/operator_reads_bench.cpp)
  set_target_properties(operator_reads_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(operator_reads_bench PRIVATE bench_scale_library tools_console tools_status worker_options
    SQLite::SQLite3)
endif()
