/*
 * Scores stored vectors by cosine similarity to one query and picks the best of them.
 * `CosineScorer` normalises the query once in its constructor, so each `score` call only needs the
 * row's own length. It returns NaN for rows it cannot score, and `top_indices` passes over those
 * NaN entries.
 */
#include "tools/search/vector_ranking.hpp"

#include <cblas.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace lorvane::ops {

namespace {

constexpr float k_nan = std::numeric_limits<float>::quiet_NaN();

// The sum of squares in double precision: not finite when a value is not.
double squared_length(std::span<const float> values) {
  double sum = 0.0;
  for (float v : values) {
    // Summing in double keeps the squares of large floats from overflowing.
    sum += static_cast<double>(v) * v;
  }
  return sum;
}

}  // namespace

CosineScorer::CosineScorer(std::span<const float> query) : m_dim(query.size()) {
  const double length = std::sqrt(squared_length(query));
  // `!(length > 0.0)` also catches NaN, and the INT_MAX bound is needed because the BLAS calls
  // take an int length. Returning here leaves the unit query empty, so `usable()` is false.
  if (!(length > 0.0) || !std::isfinite(length) || m_dim > static_cast<std::size_t>(INT_MAX)) {
    return;
  }
  m_unit_query.reserve(m_dim);
  for (float v : query) {
    m_unit_query.push_back(static_cast<float>(v / length));
  }
}

float CosineScorer::score(std::span<const float> row) const {
  if (!usable() || row.size() != m_dim) {
    return k_nan;
  }
  const int n = static_cast<int>(m_dim);
  const float squared = cblas_sdot(n, row.data(), 1, row.data(), 1);
  if (!(squared > 0.0f) || !std::isfinite(squared)) {
    return k_nan;
  }
  // For query (3, 4), made unit (0.6, 0.8), and row (6, 8): the dot product 10 divided by the row
  // length 10 gives 1.
  return cblas_sdot(n, row.data(), 1, m_unit_query.data(), 1) / std::sqrt(squared);
}

std::vector<std::size_t> top_indices(const std::vector<float>& scores, std::size_t n) {
  std::vector<std::size_t> order;
  order.reserve(scores.size());
  for (std::size_t i = 0; i < scores.size(); ++i) {
    if (!std::isnan(scores[i])) {
      order.push_back(i);
    }
  }
  const std::size_t k = std::min(n, order.size());
  const auto better = [&](std::size_t a, std::size_t b) {
    // Ties go to the lower index: scores {0.5, NaN, 0.9, 0.5} with n = 2 give [2, 0].
    return scores[a] != scores[b] ? scores[a] > scores[b] : a < b;
  };
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(),
                    better);
  order.resize(k);
  return order;
}

}  // namespace lorvane::ops
