/*
 * Serves reduced JPEG copies from an in-memory least-recently-used cache bounded by total bytes. A
 * lookup runs under the cache mutex. On a miss the copy is made outside that mutex, under the
 * decode mutex, so hits keep being answered while one image decodes. The result is then added
 * under the cache mutex again. size_of takes the same decode mutex, so header reads and decodes
 * never overlap.
 */
#include "tools/console/thumbnail_cache.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "worker/providers/image_file.hpp"
#include "worker/providers/image_reencode.hpp"

namespace lorvane::console {

namespace {

// The JPEG quality passed to the payload code for every copy.
constexpr std::int64_t k_quality = 80;

std::string cache_key(const std::string& path, std::int64_t side) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  }
  // The key changes when the file's size or modification time (to the nanosecond) changes, for
  // example "320:48213:17.5:/data/a.jpg". A replaced file therefore misses and gets a fresh copy.
  // A stat failure throws with the system's reason.
  return std::to_string(side) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" + path;
}

}  // namespace

ThumbnailCache::ThumbnailCache(std::size_t max_bytes) : m_max_bytes(max_bytes) {}

std::shared_ptr<const std::string> ThumbnailCache::get(const std::string& storage_path,
                                                       std::int64_t side) {
  // The key is taken first, so a missing file throws before any lock is held.
  const std::string key = cache_key(storage_path, side);
  {
    const std::lock_guard lock(m_cache_mutex);
    if (const auto it = m_entries.find(key); it != m_entries.end()) {
      m_order.splice(m_order.begin(), m_order, it->second.order);
      return it->second.jpeg;
    }
  }
  std::shared_ptr<const std::string> jpeg;
  {
    const std::lock_guard lock(m_decode_mutex);
    JpegReencodeOptions options;
    options.max_side = side;
    options.quality = k_quality;
    jpeg = std::make_shared<const std::string>(
        reencode_as_jpeg(read_image_file(storage_path, k_default_max_file_bytes), options));
  }
  const std::lock_guard lock(m_cache_mutex);
  // Another thread may have added the same key while this one decoded; that copy stays and this
  // one is only returned. A copy larger than max_bytes is never kept, so it cannot empty the
  // cache.
  if (m_entries.count(key) != 0 || jpeg->size() > m_max_bytes) {
    return jpeg;
  }
  m_order.push_front(key);
  m_entries[key] = Entry{jpeg, m_order.begin()};
  m_bytes += jpeg->size();
  // The new entry is at the front and fits alone, so eviction from the back stops before it.
  while (m_bytes > m_max_bytes && !m_order.empty()) {
    const auto it = m_entries.find(m_order.back());
    m_bytes -= it->second.jpeg->size();
    m_entries.erase(it);
    m_order.pop_back();
  }
  return jpeg;
}

std::size_t ThumbnailCache::kept_bytes() {
  const std::lock_guard lock(m_cache_mutex);
  return m_bytes;
}

std::optional<ops::ImageSize> ThumbnailCache::size_of(
    const std::optional<std::string>& storage_path) {
  // A missing or empty path gives nothing without touching the disk.
  if (!storage_path || storage_path->empty()) {
    return std::nullopt;
  }
  const std::lock_guard lock(m_decode_mutex);
  return ops::read_image_size(*storage_path);
}

}  // namespace lorvane::console
