/*
 * Ranks unit-length embeddings against a query by cosine similarity. add_row divides each row by
 * its length when storing it, so cosine_scores only has to scale the query the same way. One BLAS
 * matrix-vector product then gives every row's dot product, and top_indices orders those scores.
 */
#include "tools/ops/vector_ranking.hpp"

#include <cblas.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>
#include <stdexcept>

namespace lorvane::ops {

namespace {

// Euclidean length in double precision; NaN when a value is not finite.
double length_of(std::span<const float> values) {
  double sum = 0.0;
  for (float v : values) {
    if (!std::isfinite(v)) {
      return std::nan("");
    }
    // Squares are formed and summed in double, so long float vectors lose less precision before
    // the square root.
    sum += static_cast<double>(v) * v;
  }
  return std::sqrt(sum);
}

}  // namespace

bool EmbeddingMatrix::add_row(std::string asset_id, std::span<const float> values) {
  if (values.size() != m_dim || m_dim == 0) {
    return false;
  }
  const double length = length_of(values);
  if (!(length > 0.0) || !std::isfinite(length)) {
    return false;
  }
  const std::size_t start = m_values.size();
  m_values.resize(start + m_dim);
  for (std::size_t i = 0; i < m_dim; ++i) {
    m_values[start + i] = static_cast<float>(values[i] / length);
  }
  m_asset_ids.push_back(std::move(asset_id));
  return true;
}

void EmbeddingMatrix::reserve(std::size_t rows) {
  m_values.reserve(rows * m_dim);
  m_asset_ids.reserve(rows);
}

std::vector<float> cosine_scores(const EmbeddingMatrix& matrix, std::span<const float> query) {
  if (query.size() != matrix.dim() || matrix.rows() == 0) {
    return {};
  }
  const double length = length_of(query);
  if (!(length > 0.0) || !std::isfinite(length)) {
    return {};
  }
  // The BLAS interface takes int sizes, so counts past INT_MAX are refused rather than truncated.
  if (matrix.rows() > static_cast<std::size_t>(INT_MAX) || matrix.dim() > static_cast<std::size_t>(INT_MAX)) {
    throw std::length_error("too many embeddings to rank in one product");
  }
  std::vector<float> unit(query.size());
  for (std::size_t i = 0; i < query.size(); ++i) {
    unit[i] = static_cast<float>(query[i] / length);
  }
  std::vector<float> scores(matrix.rows());
  const int rows = static_cast<int>(matrix.rows());
  const int dim = static_cast<int>(matrix.dim());
  // Row-major with leading dimension dim, so scores[r] is row r dotted with the unit query; alpha
  // 1 and beta 0 mean the zeroed scores are simply overwritten.
  cblas_sgemv(CblasRowMajor, CblasNoTrans, rows, dim, 1.0f, matrix.data(), dim, unit.data(), 1,
              0.0f, scores.data(), 1);
  return scores;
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
    // Higher score first, lower index on ties. E.g. scores {0.5, NaN, 0.9, 0.5} with n 3 give {2,
    // 0, 3}.
    return scores[a] != scores[b] ? scores[a] > scores[b] : a < b;
  };
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(),
                    better);
  order.resize(k);
  return order;
}

}  // namespace lorvane::ops
