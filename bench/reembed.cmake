# minilm_model: a model folder with all-MiniLM-L6-v2's shapes and random
# weights, for embedding_bench and reembed_bench. reembed_bench: the rate of
# lorvane-reembed's batches (captions per second) on a real SQLite file.
add_library(bench_minilm_model STATIC ${CMAKE_CURRENT_LIST_DIR}/minilm_model.cpp)
target_link_libraries(bench_minilm_model PRIVATE worker_embedding worker_options)

add_executable(reembed_bench ${CMAKE_CURRENT_LIST_DIR}/reembed_bench.cpp)
set_target_properties(reembed_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_compile_definitions(reembed_bench PRIVATE
  LORVANE_HOST_SCHEMA_SQL="${CMAKE_SOURCE_DIR}/tests/support/host_schema.sql"
  LORVANE_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
target_link_libraries(reembed_bench PRIVATE
  bench_minilm_model tools_reembed tools_common worker_store worker_embedding SQLiteCpp SQLite::SQLite3 PkgConfig::OPENBLAS
  worker_options)
