# worker_providers: the provider interface and its HTTP clients.
add_library(worker_providers STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/provider.cpp
)
target_link_libraries(worker_providers PUBLIC worker_common)
