# The provider interface and the provider clients, run against the scripted
# station over real loopback HTTP.
worker_add_test(provider_clients_test
  SOURCES
    provider_test.cpp
    failure_kinds_test.cpp
    local_station_provider_test.cpp
    huggingface_provider_test.cpp
    openai_chat_provider_test.cpp
    token_mask_test.cpp
  LIBS worker_providers test_support_station CURL::libcurl)
