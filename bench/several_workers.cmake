# Several workers on one database: throughput of 1, 2 and 4 real workers
# over slow stations, and the host's longest write wait. It runs the built
# worker with the tests' scripted station and host helpers, so it needs the
# test support libraries.
if(TARGET test_support_db AND TARGET test_support_station AND TARGET test_support_process)
  add_executable(several_workers_bench
    ${CMAKE_CURRENT_LIST_DIR}/several_workers_bench.cpp
    ${CMAKE_SOURCE_DIR}/tests/main/worker_process.cpp)
  set_target_properties(several_workers_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_compile_definitions(several_workers_bench PRIVATE LORVANE_BIN_DIR="${LORVANE_PROGRAM_DIR}")
  target_link_libraries(several_workers_bench
    PRIVATE test_support_db test_support_station test_support_process worker_options)
  add_dependencies(several_workers_bench lorvane-worker)
endif()
