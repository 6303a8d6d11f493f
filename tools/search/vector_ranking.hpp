// Ranking stored embeddings against a query vector by cosine similarity.
//
// `CosineScorer` holds the query scaled to unit length. `score(row)` gives
// the cosine between `row` and the query: the dot product divided by the
// row's length, so stored vectors need not be unit length. A row of another
// length than the query, of zero length, or holding a value that is not
// finite scores NaN. A query of zero length or with a non-finite value
// makes a scorer that is not `usable()` and scores every row NaN. Each
// score is two BLAS dot products over the row.
//
// `top_indices(scores, n)` gives the indices of the `n` highest scores,
// highest first, lower index first among equals; NaN scores are never
// chosen. A partial sort: n log n plus the scan.
//
// Immutable after construction; pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace lorvane::ops {

class CosineScorer {
 public:
  explicit CosineScorer(std::span<const float> query);

  [[nodiscard]] bool usable() const { return !m_unit_query.empty(); }
  [[nodiscard]] std::size_t dim() const { return m_dim; }
  [[nodiscard]] float score(std::span<const float> row) const;

 private:
  std::size_t m_dim;
  std::vector<float> m_unit_query;  // empty when the query is not usable
};

[[nodiscard]] std::vector<std::size_t> top_indices(const std::vector<float>& scores, std::size_t n);

}  // namespace lorvane::ops
