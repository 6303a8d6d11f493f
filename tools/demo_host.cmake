# lorvane-demo-host: a small stand-in for the host application (tables,
# sample assets, waiting, a results table). The library holds everything
# but main(), so the tests can call it directly.
set(DEMO_HOST_DIR ${CMAKE_CURRENT_SOURCE_DIR}/demo_host)
add_library(demo_host STATIC
  ${DEMO_HOST_DIR}/host_database.cpp
  ${DEMO_HOST_DIR}/sample_images.cpp
  ${DEMO_HOST_DIR}/sample_assets.cpp
  ${DEMO_HOST_DIR}/status_wait.cpp
  ${DEMO_HOST_DIR}/asset_table.cpp
)
target_link_libraries(demo_host
  PUBLIC tools_image_codec worker_common
  PRIVATE worker_options SQLiteCpp SQLite::SQLite3 PkgConfig::GLIB)

# The host's tables come from the one schema file the tests use too.
set(LORVANE_HOST_SCHEMA_FILE ${CMAKE_SOURCE_DIR}/tests/support/host_schema.sql)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${LORVANE_HOST_SCHEMA_FILE})
file(READ ${LORVANE_HOST_SCHEMA_FILE} LORVANE_HOST_SCHEMA_SQL)
configure_file(${DEMO_HOST_DIR}/host_schema.hpp.in
  ${CMAKE_CURRENT_BINARY_DIR}/generated/tools/demo_host/host_schema.hpp @ONLY)
target_include_directories(demo_host PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/generated)

add_executable(lorvane-demo-host ${DEMO_HOST_DIR}/main.cpp)
target_link_libraries(lorvane-demo-host PRIVATE demo_host worker_options)
