# tools_image_codec: 8-bit RGB rasters decoded from and encoded to image
# files through libvips, shared by the stand-in station and the demo host.
add_library(tools_image_codec STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/image_codec/rgb_codec.cpp
)
target_link_libraries(tools_image_codec
  PUBLIC worker_include_root
  PRIVATE worker_options PkgConfig::VIPS PkgConfig::GLIB)
