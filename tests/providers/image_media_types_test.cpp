/*
 * Checks guess_media_type: the extension after the last dot of the last path component picks an
 * image media type, in any letter case, and anything else gives image/png.
 */
#include "worker/providers/media_types.hpp"

#include <gtest/gtest.h>

namespace lorvane {
namespace {

struct Case {
  const char* name;
  const char* type;
};

TEST(MediaTypes, GuessesFromExtensionWithoutRegardToCase) {
  // Only the last dot counts: "archive.tar.webp" is WebP, and dots in directories, as in
  // "/srv/p/x.y/photo.Gif", do not matter.
  const Case cases[] = {
      {"a.jpg", "image/jpeg"},
      {"a.JPG", "image/jpeg"},
      {"a.jpeg", "image/jpeg"},
      {"a.JpE", "image/jpeg"},
      {"a.png", "image/png"},
      {"a.gif", "image/gif"},
      {"a.webp", "image/webp"},
      {"a.bmp", "image/bmp"},
      {"a.tif", "image/tiff"},
      {"a.TIFF", "image/tiff"},
      {"a.svg", "image/svg+xml"},
      {"a.ico", "image/vnd.microsoft.icon"},
      {"a.heic", "image/heic"},
      {"a.heif", "image/heif"},
      {"a.avif", "image/avif"},
      {"/srv/p/x.y/photo.Gif", "image/gif"},
      {"archive.tar.webp", "image/webp"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(guess_media_type(c.name), c.type) << c.name;
  }
}

TEST(MediaTypes, FallsBackToPngForUnknownOrMissingExtension) {
  for (const char* name :
       {"", "photo", "photo.", "photo.txt", "photo.jpgx", "dir.jpg/photo", "/srv/a.gif/"}) {
    EXPECT_EQ(guess_media_type(name), "image/png") << name;
  }
}

}  // namespace
}  // namespace lorvane
