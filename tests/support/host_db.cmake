# test_support_db: the host application's tables and rows, for the tests of
# every module that touches the shared database, and a busy host writer for
# the tests and benchmarks that run the worker. The schema text lives in
# host_schema.sql, which scripts read as well.
add_library(test_support_db STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/host_db.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/host_writer.cpp)
target_compile_definitions(test_support_db
  PRIVATE LORVANE_HOST_SCHEMA_SQL="${CMAKE_CURRENT_SOURCE_DIR}/host_schema.sql")
target_link_libraries(test_support_db
  PUBLIC worker_include_root Threads::Threads
  PRIVATE worker_options SQLiteCpp SQLite::SQLite3)
