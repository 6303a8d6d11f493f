#include "worker/providers/image_payload.hpp"

#include <optional>
#include <string_view>

#include "worker/common/settings.hpp"
#include "worker/providers/base64.hpp"
#include "worker/providers/image_file.hpp"
#include "worker/providers/image_payload_reuse.hpp"
#include "worker/providers/image_reencode.hpp"
#include "worker/providers/media_types.hpp"

namespace lorvane {

namespace {

// Payloads built from a file in this process.
std::size_t g_payload_builds = 0;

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

// One read serves both forms: the decoder's input, and the raw bytes when
// re-encoding fails.
std::string build_payload(const std::string& image_ref, OpenImageFile& file,
                          const std::optional<JpegReencodeOptions>& reencode) {
  ++g_payload_builds;
  const std::string file_bytes = file.read_all();
  if (reencode) {
    try {
      return data_url("image/jpeg", reencode_as_jpeg(file_bytes, *reencode));
    } catch (const std::exception&) {
      // Sent as the file's own bytes below.
    }
  }
  return data_url(guess_media_type(image_ref), file_bytes);
}

}  // namespace

std::string make_image_payload(const std::string& image_ref) {
  if (passes_through(image_ref)) {
    return image_ref;
  }
  std::optional<JpegReencodeOptions> reencode;
  if (!env_on_switch("LORVANE_RAW_IMAGE_BYTES")) {
    reencode = reencode_settings();
  }
  OpenImageFile file(image_ref, max_file_bytes(EnvironmentSettings()));
  PayloadKey key{image_ref, file.stamp(), env_get("LORVANE_RAW_IMAGE_BYTES"), env_get("LORVANE_MAX_IMAGE_SIDE"),
                 env_get("LORVANE_JPEG_QUALITY")};
  if (const std::string* kept = PayloadReuseScope::find(key)) {
    return *kept;
  }
  std::string payload = build_payload(image_ref, file, reencode);
  PayloadReuseScope::keep(std::move(key), payload);
  return payload;
}

std::size_t payload_builds_for_tests() {
  return g_payload_builds;
}

}  // namespace lorvane
