/*
 * Converts caption embeddings between float vectors and their stored little-endian float32 bytes,
 * and states the usable-row rule as SQL text.
 */
#include "worker/enrich/embedding_blob.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

namespace lorvane::enrich {

std::string pack_f32_le(const std::vector<float>& vector) {
  std::string blob;
  blob.reserve(vector.size() * 4);
  for (float v : vector) {
    // Each float's bit pattern goes out low byte first, so 1.0f (bits 0x3F800000) becomes 00 00 80
    // 3F on any host.
    const auto bits = std::bit_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) {
      blob.push_back(static_cast<char>((bits >> (8 * i)) & 0xFFu));
    }
  }
  return blob;
}

void unpack_f32_le(const void* bytes, std::size_t count, float* out) {
  // On a little-endian host the stored bytes are already the native layout, so one copy suffices;
  // `bytes` must hold 4 x `count`.
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, bytes, count * sizeof(float));
  } else {
    const auto* b = static_cast<const unsigned char*>(bytes);
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t bits = std::uint32_t{b[4 * i]} | (std::uint32_t{b[4 * i + 1]} << 8) |
                                 (std::uint32_t{b[4 * i + 2]} << 16) |
                                 (std::uint32_t{b[4 * i + 3]} << 24);
      out[i] = std::bit_cast<float>(bits);
    }
  }
}

// For alias "e": "e.dim > 0 AND length(e.embedding) = 4 * e.dim", the alias pasted as given.
std::string usable_embedding_row_sql(std::string_view alias) {
  const std::string a(alias);
  return a + ".dim > 0 AND length(" + a + ".embedding) = 4 * " + a + ".dim";
}

}  // namespace lorvane::enrich
