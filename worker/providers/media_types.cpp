/*
 * Maps a file name's extension, compared without regard to case, to an image media type by a
 * linear search of a fixed table. Unknown extensions fall back to the PNG type.
 */
#include "worker/providers/media_types.hpp"

#include <array>
#include <string>
#include <utility>

#include "worker/common/text.hpp"

namespace lorvane {

namespace {

// Returned for a name with no extension or one the table lacks, such as "scan.gz" or "README".
constexpr std::string_view k_fallback_type = "image/png";

// Extensions in lower case and their registered types.
constexpr std::array<std::pair<std::string_view, std::string_view>, 23> k_types{{
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"gif", "image/gif"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"ico", "image/vnd.microsoft.icon"},
    {"ief", "image/ief"},
    {"jfif", "image/jpeg"},
    {"jpe", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"jxl", "image/jxl"},
    {"pbm", "image/x-portable-bitmap"},
    {"pgm", "image/x-portable-graymap"},
    {"png", "image/png"},
    {"pnm", "image/x-portable-anymap"},
    {"ppm", "image/x-portable-pixmap"},
    {"svg", "image/svg+xml"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"webp", "image/webp"},
    {"xbm", "image/x-xbitmap"},
    {"xpm", "image/x-xpixmap"},
}};

// The text after the last "." of the last path component, or nothing.
std::string_view extension_of(std::string_view file_name) {
  // Only '/' separates components, so a dot in a directory name counts for nothing: "a.b/photo"
  // has no extension and "photo." an empty one.
  const std::size_t slash = file_name.find_last_of('/');
  const std::string_view base =
      slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  const std::size_t dot = base.find_last_of('.');
  if (dot == std::string_view::npos) {
    return {};
  }
  return base.substr(dot + 1);
}

}  // namespace

std::string_view guess_media_type(std::string_view file_name) {
  // Lower-casing first lets "IMG.JPEG" match "jpeg". The returned views point into constant tables
  // and stay valid for the whole program.
  const std::string extension = ascii_lower(extension_of(file_name));
  for (const auto& [known, type] : k_types) {
    if (known == extension) {
      return type;
    }
  }
  return k_fallback_type;
}

}  // namespace lorvane
