# worker_image: the image payload (decode, downscale, JPEG, Base64).
# JPEGs are decoded and every payload encoded with libjpeg-turbo directly;
# libvips decodes the other formats.
find_package(JPEG REQUIRED)
add_library(worker_image STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/base64.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/media_types.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/image_file.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/image_error.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/image_target_size.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/image_lanczos.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/image_jpeg_reader.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/image_jpeg_writer.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/image_vips_reader.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/image_reencode.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/image_payload.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/image_payload_reuse.cpp
)
target_link_libraries(worker_image
  PUBLIC worker_common
  PRIVATE worker_options JPEG::JPEG PkgConfig::VIPS PkgConfig::GLIB)
# The reduction's inner loops only vectorise at -O3.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/image_lanczos.cpp PROPERTIES COMPILE_OPTIONS -O3)
