# Idle cost of a pass: connect, job query, close.
add_executable(bench_idle_pass ${CMAKE_CURRENT_LIST_DIR}/idle_pass_bench.cpp)
set_target_properties(bench_idle_pass PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_compile_definitions(bench_idle_pass
  PRIVATE LORVANE_HOST_SCHEMA_SQL="${CMAKE_SOURCE_DIR}/tests/support/host_schema.sql")
target_link_libraries(bench_idle_pass PRIVATE worker_store SQLiteCpp SQLite::SQLite3 benchmark::benchmark worker_options)
