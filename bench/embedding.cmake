# embedding_bench: time per caption and resident memory of the
# sentence-embedding engine on a model with all-MiniLM-L6-v2's shapes.
add_executable(embedding_bench ${CMAKE_CURRENT_LIST_DIR}/embedding_bench.cpp)
set_target_properties(embedding_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_link_libraries(embedding_bench PRIVATE bench_minilm_model worker_embedding PkgConfig::OPENBLAS worker_options)
