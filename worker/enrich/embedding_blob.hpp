// The stored form of a caption embedding, written by the worker and the
// re-embed tool and read by search: `asset_embeddings.embedding` holds `dim`
// little-endian float32 values, 4 x `dim` bytes. A row is usable when its
// `dim` is above 0 and its blob is exactly that long; any other row (a null
// blob, a cut or padded one) is read as no embedding. Pure functions; none
// fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane::enrich {

// The little-endian float32 bytes of `vector`.
[[nodiscard]] std::string pack_f32_le(const std::vector<float>& vector);

// `count` little-endian float32 values from `bytes` into `out`.
void unpack_f32_le(const void* bytes, std::size_t count, float* out);

// Whether a blob of `bytes` bytes holds a whole vector of `dim` values.
[[nodiscard]] constexpr bool usable_embedding_blob(std::size_t bytes, std::size_t dim) {
  return dim > 0 && bytes == 4 * dim;
}

// The same rule as an SQL condition on the `asset_embeddings` row named
// `alias`: "{alias}.dim > 0 AND length({alias}.embedding) = 4 * {alias}.dim".
[[nodiscard]] std::string usable_embedding_row_sql(std::string_view alias);

}  // namespace lorvane::enrich
