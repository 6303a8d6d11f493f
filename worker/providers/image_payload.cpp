#include "worker/providers/image_payload.hpp"

#include <string_view>

#include "worker/common/settings.hpp"
#include "worker/providers/base64.hpp"
#include "worker/providers/image_file.hpp"
#include "worker/providers/image_reencode.hpp"
#include "worker/providers/media_types.hpp"

namespace lorvane {

namespace {

bool passes_through(std::string_view image_ref) {
  return image_ref.starts_with("http://") || image_ref.starts_with("https://") ||
         image_ref.starts_with("data:");
}

std::string data_url(std::string_view media_type, std::string_view bytes) {
  std::string url;
  url.reserve(media_type.size() + 13 + base64_length(bytes.size()));
  url += "data:";
  url += media_type;
  url += ";base64,";
  append_base64(url, bytes);
  return url;
}

std::int64_t whole_number_setting(const char* name, std::string_view fallback) {
  return parse_whole_number(name, env_text(name, fallback, EmptyValue::means_default));
}

// Read at every build with the raw-bytes switch off, side limit first.
JpegReencodeOptions reencode_settings() {
  JpegReencodeOptions options;
  options.max_side = whole_number_setting("LORVANE_MAX_IMAGE_SIDE", "512");
  options.quality = whole_number_setting("LORVANE_JPEG_QUALITY", "85");
  return options;
}

}  // namespace

std::string make_image_payload(const std::string& image_ref) {
  if (passes_through(image_ref)) {
    return image_ref;
  }
  if (env_on_switch("LORVANE_RAW_IMAGE_BYTES")) {
    return data_url(guess_media_type(image_ref), read_image_file(image_ref));
  }
  const JpegReencodeOptions options = reencode_settings();
  // One read serves both forms: the decoder's input, and the raw bytes when
  // re-encoding fails.
  const std::string file_bytes = read_image_file(image_ref);
  try {
    return data_url("image/jpeg", reencode_as_jpeg(file_bytes, options));
  } catch (const std::exception&) {
    return data_url(guess_media_type(image_ref), file_bytes);
  }
}

}  // namespace lorvane
