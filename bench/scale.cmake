# The worker at 10k, 100k and 1M assets: pass time, backfill rate, the
# host's write wait and idle CPU, with and without the host's queue index.
# It runs the built worker and stand-in station through the tests' child
# process harness. Run it with bench/run_scale_bench.sh.
if(TARGET test_support_process AND TARGET tools_image_codec AND TARGET bench_scale_library)
  add_executable(scale_bench ${CMAKE_CURRENT_LIST_DIR}/scale_bench.cpp)
  set_target_properties(scale_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(scale_bench
    PRIVATE bench_scale_library worker_store test_support_process tools_image_codec SQLiteCpp SQLite::SQLite3 worker_options)
  add_dependencies(scale_bench lorvane-worker lorvane-station-standin)
endif()
