# image payload tests
worker_add_test(image_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/image_base64_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/image_media_types_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/image_target_size_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/image_file_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/image_lanczos_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/image_jpeg_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/image_payload_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/image_payload_reuse_test.cpp
  LIBS worker_image PkgConfig::VIPS PkgConfig::GLIB)
