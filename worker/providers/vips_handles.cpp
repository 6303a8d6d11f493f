/*
 * Wraps libvips start-up, error reporting and image opening; every failure goes through
 * throw_image_error, which clears libvips's message so a later error never carries it.
 */
#include "worker/providers/vips_handles.hpp"

#include <mutex>
#include <string>

#include <vips/vips.h>

namespace lorvane {

void start_image_library() {
  static std::once_flag started;
  static bool ready = false;
  // ready is written only inside call_once, so a failed start is never retried: every later call
  // throws again.
  std::call_once(started, [] {
    ready = VIPS_INIT("lorvane-worker") == 0;
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_cache_set_max_files(0);
    vips_concurrency_set(1);
  });
  if (!ready) {
    throw_image_error("image library failed to start");
  }
}

void throw_image_error(const char* context) {
  std::string message = context;
  const char* detail = vips_error_buffer();
  if (detail != nullptr && *detail != '\0') {
    message += ": ";
    message += detail;
    // libvips's message may end in newlines; they are dropped so the ImageError text ends with the
    // message itself.
    while (!message.empty() && message.back() == '\n') {
      message.pop_back();
    }
  }
  vips_error_clear();
  throw ImageError(message);
}

void VipsImageUnref::operator()(_VipsImage* image) const { g_object_unref(image); }

void GlibFree::operator()(void* memory) const { g_free(memory); }

VipsImageRef open_image(std::string_view file_bytes) {
  VipsImage* image =
      vips_image_new_from_buffer(file_bytes.data(), file_bytes.size(), "", "access",
                                 VIPS_ACCESS_SEQUENTIAL, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
  if (image == nullptr) {
    throw_image_error("cannot decode image");
  }
  // The image is owned before the size check, so an image the check refuses is unreffed when the
  // check throws.
  VipsImageRef opened(image);
  check_image_limits(image->Xsize, image->Ysize);
  return opened;
}

}  // namespace lorvane
