# test_support_process: a built program run as a child process, the one
# harness of the worker's process tests and the operator tools' tests.
add_library(test_support_process STATIC ${CMAKE_CURRENT_SOURCE_DIR}/child_process.cpp)
target_link_libraries(test_support_process PUBLIC worker_include_root PRIVATE worker_options)
