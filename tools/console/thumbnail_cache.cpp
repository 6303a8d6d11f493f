#include "tools/console/thumbnail_cache.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "worker/providers/image_file.hpp"
#include "worker/providers/image_jpeg_reader.hpp"
#include "worker/providers/image_reencode.hpp"

namespace lorvane::console {

namespace {

constexpr std::int64_t k_quality = 80;

std::string cache_key(const std::string& path, std::int64_t side) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    throw std::runtime_error("cannot read " + path + ": " + std::strerror(errno));
  }
  return std::to_string(side) + ":" + std::to_string(st.st_size) + ":" +
         std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" + path;
}

// One of the cache's decoding places, held for one image.
class DecoderPlace {
 public:
  DecoderPlace(std::mutex& mutex, std::condition_variable& freed, std::size_t& free)
      : m_mutex(mutex), m_freed(freed), m_free(free) {
    std::unique_lock lock(m_mutex);
    m_freed.wait(lock, [&] { return m_free > 0; });
    --m_free;
  }
  DecoderPlace(const DecoderPlace&) = delete;
  DecoderPlace& operator=(const DecoderPlace&) = delete;
  ~DecoderPlace() {
    {
      const std::lock_guard lock(m_mutex);
      ++m_free;
    }
    m_freed.notify_one();
  }

 private:
  std::mutex& m_mutex;
  std::condition_variable& m_freed;
  std::size_t& m_free;
};

// Whether the payload code decodes `bytes` with its own JPEG reader, which
// shares nothing between threads.
bool decoded_alone(const std::string& bytes) {
  return looks_like_jpeg(bytes) && JpegReader(bytes).decodes_itself();
}

}  // namespace

ThumbnailCache::ThumbnailCache(std::size_t max_bytes, std::size_t decoders)
    : m_max_bytes(max_bytes), m_free_decoders(decoders > 0 ? decoders : 1) {}

std::shared_ptr<const std::string> ThumbnailCache::get(const std::string& storage_path,
                                                       std::int64_t side) {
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
    const DecoderPlace place(m_decode_mutex, m_decoder_freed, m_free_decoders);
    JpegReencodeOptions options;
    options.max_side = side;
    options.quality = k_quality;
    options.scaled_jpeg_decode = true;
    const std::string bytes = read_image_file(storage_path, k_default_max_file_bytes);
    if (decoded_alone(bytes)) {
      jpeg = std::make_shared<const std::string>(reencode_as_jpeg(bytes, options));
    } else {
      const std::lock_guard library(m_library_mutex);
      jpeg = std::make_shared<const std::string>(reencode_as_jpeg(bytes, options));
    }
  }
  const std::lock_guard lock(m_cache_mutex);
  if (m_entries.count(key) != 0 || jpeg->size() > m_max_bytes) {
    return jpeg;
  }
  m_order.push_front(key);
  m_entries[key] = Entry{jpeg, m_order.begin()};
  m_bytes += jpeg->size();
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
  if (!storage_path || storage_path->empty()) {
    return std::nullopt;
  }
  const std::lock_guard lock(m_library_mutex);
  return ops::read_image_size(*storage_path);
}

}  // namespace lorvane::console
