// libvips, the general image library, as our image code uses it: started
// once per process, its failures turned into ImageError, and move-only owners
// of what it hands out. Shared by the payload's VipsReader and the tools
// (the stand-in station's and demo host's codec, the gallery's image sizes).
//
// libvips's image type appears here only as an incomplete struct, so its
// headers stay in the .cpp files that call it.
//
// `start_image_library()` starts libvips once per process with its operation
// cache off (a file replaced on disk is never answered from memory) and one
// worker thread (the worker shares the machine with the vision model); it
// throws ImageError when libvips cannot start. `throw_image_error(context)`
// throws ImageError "{context}: {libvips's message}" (or `context` alone when
// libvips said nothing) and clears libvips's message. `open_image(bytes)`
// opens the first frame of an image file's bytes from its header, pixels
// decoded only when pulled, and refuses an image above the limits of
// image_error.hpp; it borrows `bytes`, which must outlive the image. Callable
// from any thread once started.
#pragma once

#include <memory>
#include <string_view>

#include "worker/providers/image_error.hpp"

struct _VipsImage;

namespace lorvane {

void start_image_library();
[[noreturn]] void throw_image_error(const char* context);

// Owns one reference to a libvips image.
struct VipsImageUnref {
  void operator()(_VipsImage* image) const;
};
using VipsImageRef = std::unique_ptr<_VipsImage, VipsImageUnref>;

// Owns a buffer that libvips allocated with GLib.
struct GlibFree {
  void operator()(void* memory) const;
};
using GlibBuffer = std::unique_ptr<void, GlibFree>;

[[nodiscard]] VipsImageRef open_image(std::string_view file_bytes);

}  // namespace lorvane
