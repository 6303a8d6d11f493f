# search_bench: lorvane-search's scan of 100,000 stored 384-value caption
# embeddings: reading the blobs from a real SQLite file, and the ranking.
add_executable(search_bench ${CMAKE_CURRENT_LIST_DIR}/search_scan_bench.cpp)
set_target_properties(search_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_link_libraries(search_bench PRIVATE
  tools_search tools_common worker_store SQLiteCpp SQLite::SQLite3 benchmark::benchmark PkgConfig::OPENBLAS
  worker_options)
