#include "worker/providers/image_payload.hpp"

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "worker/common/settings.hpp"
#include "worker/common/settings_table.hpp"
#include "worker/providers/base64.hpp"
#include "worker/providers/image_file.hpp"
#include "worker/providers/image_jpeg_reader.hpp"
#include "worker/providers/image_reencode.hpp"
#include "worker/providers/image_vips_reader.hpp"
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

// The switch first; with it off, the side limit and then the quality.
PayloadSettings read_payload_settings(const SettingsSource& settings) {
  PayloadSettings parsed;
  if (!setting_switch(settings, setting::k_raw_image_bytes)) {
    JpegReencodeOptions options;
    options.max_side = setting_whole_number(settings, setting::k_max_image_side);
    options.quality = setting_whole_number(settings, setting::k_jpeg_quality);
    parsed.reencode = options;
  }
  return parsed;
}

// How many leading bytes are shown to the decoders to learn whether a file
// over the raw-bytes bound could be an image at all.
constexpr std::size_t k_signature_bytes = 64 << 10;

bool over_raw_bound(std::int64_t size) { return size > k_max_raw_payload_bytes; }

[[noreturn]] void throw_raw_too_large(const std::string& image_ref, std::int64_t size,
                                      const std::string& why) {
  throw std::runtime_error("Too large to send as the file's own bytes: '" + image_ref + "' has " +
                           std::to_string(size) + " bytes, more than the limit of " +
                           std::to_string(k_max_raw_payload_bytes) + " bytes (" + why + ")");
}

// Whether one of the decoders takes the file's first bytes for an image.
bool may_decode(const OpenImageFile& file) {
  const std::string head = file.read_head(k_signature_bytes);
  return looks_like_jpeg(head) || image_library_recognises(head);
}

// One read serves both forms: the decoder's input, and the raw bytes when
// re-encoding fails. A file over the raw-bytes bound that no decoder
// recognises is refused unread.
std::string build_payload(const std::string& image_ref, OpenImageFile& file,
                          const std::optional<JpegReencodeOptions>& reencode) {
  const std::int64_t size = file.stamp().size;
  if (over_raw_bound(size)) {
    if (!reencode) {
      throw_raw_too_large(image_ref, size, "LORVANE_RAW_IMAGE_BYTES is on");
    }
    if (!may_decode(file)) {
      throw_raw_too_large(image_ref, size, "no image format the worker decodes begins like it");
    }
  }
  const std::string file_bytes = file.read_all();
  if (reencode) {
    try {
      return data_url("image/jpeg", reencode_as_jpeg(file_bytes, *reencode));
    } catch (const std::exception& e) {
      if (over_raw_bound(static_cast<std::int64_t>(file_bytes.size()))) {
        throw_raw_too_large(image_ref, static_cast<std::int64_t>(file_bytes.size()),
                            std::string("it could not be re-encoded: ") + e.what());
      }
      // Sent as the file's own bytes below.
    }
  } else if (over_raw_bound(static_cast<std::int64_t>(file_bytes.size()))) {
    throw_raw_too_large(image_ref, static_cast<std::int64_t>(file_bytes.size()),
                        "LORVANE_RAW_IMAGE_BYTES is on");
  }
  return data_url(guess_media_type(image_ref), file_bytes);
}

}  // namespace

std::string make_image_payload(const std::string& image_ref, const SettingsSource& settings,
                               PayloadReuse& reuse) {
  if (passes_through(image_ref)) {
    return image_ref;
  }
  const PayloadSettings parsed = read_payload_settings(settings);
  OpenImageFile file(image_ref, max_file_bytes(settings));
  PayloadKey key{image_ref, file.stamp(), parsed};
  return reuse.payload_for(std::move(key),
                           [&] { return build_payload(image_ref, file, parsed.reencode); });
}

std::string make_image_payload(const std::string& image_ref, const SettingsSource& settings) {
  PayloadReuse none;
  return make_image_payload(image_ref, settings, none);
}

}  // namespace lorvane
