// Reduced JPEG copies of the stored images, for the console's pages.
//
// `ThumbnailCache::get(storage_path, side)` gives the image reduced so its
// longer side is at most `side`, made by the worker's own payload code
// (reencode_as_jpeg, as the station sees the picture: the EXIF orientation
// not applied) from the file read with the worker's file limit. The stored
// file is only read, never written. A copy is kept, keyed by path, side and
// the file's size and modification time (a replaced file gets a new copy),
// until the kept copies exceed `max_bytes`; then the least recently used go.
// A file that cannot be read or decoded throws (std::runtime_error,
// ImageError) with the reason; failures are not kept.
//
// A JPEG is decoded already reduced (the payload code's scaled JPEG
// decode: its size as without it, its pixels close to a full decode's),
// which is many times faster on large photographs; the copy the station
// gets is made apart and decodes every pixel.
//
// Thread-safe: at most `decoders` images are read and decoded at once
// (further requests wait), JPEGs that the payload code's own JPEG reader
// decodes side by side, every other file (and `size_of`) through the
// general image library one at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "tools/gallery/image_info.hpp"

namespace lorvane::console {

class ThumbnailCache {
 public:
  explicit ThumbnailCache(std::size_t max_bytes, std::size_t decoders = 2);

  [[nodiscard]] std::shared_ptr<const std::string> get(const std::string& storage_path,
                                                       std::int64_t side);
  [[nodiscard]] std::size_t kept_bytes();
  // The stored image's pixel size from its header (image_info.hpp), read
  // under the same lock as the copies; nothing for a missing path or file.
  [[nodiscard]] std::optional<ops::ImageSize> size_of(
      const std::optional<std::string>& storage_path);

 private:
  struct Entry {
    std::shared_ptr<const std::string> jpeg;
    std::list<std::string>::iterator order;
  };
  std::size_t m_max_bytes;
  std::size_t m_bytes = 0;
  std::mutex m_cache_mutex;
  // Free decoding places, waited for under m_decode_mutex.
  std::size_t m_free_decoders;
  std::mutex m_decode_mutex;
  std::condition_variable m_decoder_freed;
  std::mutex m_library_mutex;
  std::list<std::string> m_order;  // most recently used first
  std::unordered_map<std::string, Entry> m_entries;
};

}  // namespace lorvane::console
