# Hostile input: the live-worker folder full of files left by killed workers
# (a status read and a worker's pass), and the token mask over large answers.
add_executable(bench_presence_folder ${CMAKE_CURRENT_LIST_DIR}/presence_folder_bench.cpp)
set_target_properties(bench_presence_folder PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_link_libraries(bench_presence_folder PRIVATE worker_presence benchmark::benchmark worker_options)

# Masking the token in answers of every size.
add_executable(bench_token_mask ${CMAKE_CURRENT_LIST_DIR}/token_mask_bench.cpp)
set_target_properties(bench_token_mask PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
target_link_libraries(bench_token_mask PRIVATE worker_providers benchmark::benchmark worker_options)
