# payload_bench: payload build time and memory, beside a bare libjpeg-turbo
# decode and encode; worker_cpu_bench: the worker's CPU time per asset.
# bench/run_payload_bench.sh runs both beside the usual Pillow pipeline and
# prints the tables.
find_package(JPEG REQUIRED)
add_executable(payload_bench ${CMAKE_CURRENT_LIST_DIR}/payload_bench.cpp)
set_target_properties(payload_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_link_libraries(payload_bench PRIVATE worker_image JPEG::JPEG PkgConfig::VIPS PkgConfig::GLIB worker_options)

# The scripted station and host database come with the tests.
if(TARGET test_support_station AND TARGET test_support_db)
  add_executable(worker_cpu_bench ${CMAKE_CURRENT_LIST_DIR}/worker_cpu_bench.cpp)
  set_target_properties(worker_cpu_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  target_link_libraries(worker_cpu_bench PRIVATE worker_image test_support_db test_support_station worker_options)
  add_dependencies(worker_cpu_bench lorvane-worker)
endif()
