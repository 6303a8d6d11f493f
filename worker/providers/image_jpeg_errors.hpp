// How the JPEG reader and writer take libjpeg's failures. Private to those
// two files: it is the one header of ours that includes libjpeg's own.
//
// libjpeg reports a failure by calling its error manager's exit, which must
// not return. `use_jpeg_errors(errors, warnings)` sets `errors` up as
// libjpeg's standard manager whose exit writes libjpeg's message into
// `errors.message` and jumps back to `errors.jump`, which the caller set
// with setjmp right before the libjpeg call (so nothing in that frame may
// need a destructor). Warnings are ignored, or with
// JpegWarnings::fail_when_data_ends_early the warning that the data ended
// before the last row fails like an error. Nothing is ever printed. Returns
// the pointer the codec's `err` field takes; `errors` must outlive the
// codec.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace lorvane {

enum class JpegWarnings { ignore, fail_when_data_ends_early };

struct JpegErrors {
  jpeg_error_mgr base;  // first, so libjpeg's pointer to it is one to this
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[nodiscard]] jpeg_error_mgr* use_jpeg_errors(JpegErrors& errors, JpegWarnings warnings);

}  // namespace lorvane
