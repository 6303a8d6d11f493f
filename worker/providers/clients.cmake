# worker_provider_interface: the provider interface and its failure kinds,
# all that the tagging stage and the display names may reach of providers.
add_library(worker_provider_interface STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/provider.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/failure_kinds.cpp
)
target_link_libraries(worker_provider_interface PUBLIC worker_common PRIVATE worker_options)

# worker_providers: the provider clients, which reach the network through
# worker_net.
add_library(worker_providers STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/local_station_provider.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/huggingface_provider.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/openai_chat_provider.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/chat_answer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/retry_after.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/token_mask.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/caption_limit.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/response_body.cpp
)
target_link_libraries(worker_providers
  PUBLIC worker_provider_interface worker_common worker_net
  PRIVATE worker_options)
if(TARGET worker_image)
  target_link_libraries(worker_providers PUBLIC worker_image)
endif()
