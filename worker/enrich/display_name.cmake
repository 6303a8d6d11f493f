# worker_display_name: display names and alias links. Reaches the database
# only through the store and the provider only through its interface.
add_library(worker_display_name STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/display_name.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/display_name_parts.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/display_name_alias.cpp
)
target_link_libraries(worker_display_name
  PUBLIC worker_store worker_provider_interface
  PRIVATE worker_options)
