# test_support_station: the scripted stand-in station, a real HTTP server on
# the loopback address inside the test process, for the provider tests and
# the worker process tests.
add_library(test_support_station STATIC ${CMAKE_CURRENT_SOURCE_DIR}/scripted_station.cpp)
target_link_libraries(test_support_station
  PUBLIC worker_common Threads::Threads
  PRIVATE worker_options PkgConfig::CPPHTTPLIB)
