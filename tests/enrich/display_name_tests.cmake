worker_add_test(display_name_tests
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/display_name_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/display_name_test_parts.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/display_name_test_alias.cpp
  LIBS worker_display_name test_support_db)
