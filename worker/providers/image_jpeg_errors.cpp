#include "worker/providers/image_jpeg_errors.hpp"

// jerror.h after jpeglib.h: it names the message codes.
#include <jerror.h>

namespace lorvane {
namespace {

[[noreturn]] void leave_with_error(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Damage the decoder can go on with is decoded as it stands; the data
// ending before the last row is a failure.
void fail_when_data_ends_early(j_common_ptr info, int level) {
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) {
    leave_with_error(info);
  }
}

void ignore_message(j_common_ptr, int) {}

void print_nothing(j_common_ptr) {}

}  // namespace

jpeg_error_mgr* use_jpeg_errors(JpegErrors& errors, JpegWarnings warnings) {
  jpeg_error_mgr* manager = jpeg_std_error(&errors.base);
  errors.base.error_exit = leave_with_error;
  errors.base.emit_message =
      warnings == JpegWarnings::ignore ? ignore_message : fail_when_data_ends_early;
  errors.base.output_message = print_nothing;
  return manager;
}

}  // namespace lorvane
