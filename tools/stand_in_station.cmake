# lorvane-station-standin: a stand-in for the Lorvane station that answers
# from the colour regions of each image. The library holds everything but
# main(), so the tests can run the server in-process.

set(STANDIN_DIR ${CMAKE_CURRENT_SOURCE_DIR}/stand_in_station)
add_library(standin_station STATIC
  ${STANDIN_DIR}/colour_palette.cpp
  ${STANDIN_DIR}/shape_guess.cpp
  ${STANDIN_DIR}/region_outline.cpp
  ${STANDIN_DIR}/image_regions.cpp
  ${STANDIN_DIR}/scene.cpp
  ${STANDIN_DIR}/scene_text.cpp
  ${STANDIN_DIR}/data_url.cpp
  ${STANDIN_DIR}/station_request.cpp
  ${STANDIN_DIR}/chat_request.cpp
  ${STANDIN_DIR}/station_answers.cpp
  ${STANDIN_DIR}/station_options.cpp
  ${STANDIN_DIR}/station_server.cpp
)
target_link_libraries(standin_station
  PUBLIC tools_image_codec worker_common Threads::Threads
  PRIVATE worker_options PkgConfig::CPPHTTPLIB)

add_executable(lorvane-station-standin ${STANDIN_DIR}/main.cpp)
target_link_libraries(lorvane-station-standin PRIVATE standin_station worker_options)
