# payload_bench: payload build time and memory (bench/run_payload_bench.sh
# runs it beside the usual Pillow pipeline and prints the tables).
add_executable(payload_bench ${CMAKE_CURRENT_LIST_DIR}/payload_bench.cpp)
set_target_properties(payload_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_link_libraries(payload_bench PRIVATE worker_image PkgConfig::VIPS PkgConfig::GLIB worker_options)
