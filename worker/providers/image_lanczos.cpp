#include "worker/providers/image_lanczos.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace lorvane {

namespace {

constexpr double k_lobes = 3.0;

double lanczos3(double x) {
  if (x == 0.0) {
    return 1.0;
  }
  if (x <= -k_lobes || x >= k_lobes) {
    return 0.0;
  }
  const double px = M_PI * x;
  return k_lobes * std::sin(px) * std::sin(px / k_lobes) / (px * px);
}

// sums[i] += weight * row[i]: the vertical pass, the hot loop. Built for
// wide vector units where the processor has them.
#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
void add_weighted(float* sums, const float* row, float weight, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    sums[i] += weight * row[i];
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
void widen(float* out, const std::uint8_t* row, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = row[i];
  }
}

std::uint8_t to_level(float value) {
  return static_cast<std::uint8_t>(std::clamp(std::nearbyint(value), 0.0F, 255.0F));
}

}  // namespace

LanczosReducer::AxisFilter make_lanczos_filter(std::int64_t source_size, std::int64_t target_size) {
  LanczosReducer::AxisFilter filter;
  const double factor = static_cast<double>(source_size) / static_cast<double>(target_size);
  const double support = k_lobes * factor;
  for (std::int64_t o = 0; o < target_size; ++o) {
    const double centre = (static_cast<double>(o) + 0.5) * factor;
    const auto first = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(centre - support)));
    const auto last = std::min<std::int64_t>(source_size - 1, static_cast<std::int64_t>(std::ceil(centre + support)));
    std::vector<double> weights;
    double total = 0.0;
    for (std::int64_t i = first; i <= last; ++i) {
      weights.push_back(lanczos3((static_cast<double>(i) + 0.5 - centre) / factor));
      total += weights.back();
    }
    filter.first.push_back(first);
    filter.count.push_back(static_cast<std::int64_t>(weights.size()));
    filter.offset.push_back(static_cast<std::int64_t>(filter.weights.size()));
    for (double w : weights) {
      filter.weights.push_back(static_cast<float>(w / total));
    }
  }
  return filter;
}

LanczosReducer::LanczosReducer(ImageSize source, ImageSize target, int bands)
    : m_source(source), m_target(target), m_bands(bands) {
  if (bands < 1 || target.width < 1 || target.height < 1 || target.width > source.width ||
      target.height > source.height) {
    throw std::invalid_argument("Lanczos reduction: bad sizes");
  }
  m_horizontal = make_lanczos_filter(source.width, target.width);
  m_vertical = make_lanczos_filter(source.height, target.height);
  m_row.resize(static_cast<std::size_t>(source.width * m_bands));
  m_pixels.resize(static_cast<std::size_t>(target.width * target.height * m_bands));
}

bool LanczosReducer::done() const {
  return m_first_open == m_target.height;
}

void LanczosReducer::open_rows_up_to(std::int64_t y) {
  while (m_opened < m_target.height && m_vertical.first[m_opened] <= y) {
    if (m_spare.empty()) {
      m_sums.emplace_back(m_row.size(), 0.0F);
    } else {
      m_sums.push_back(std::move(m_spare.back()));
      m_spare.pop_back();
      std::fill(m_sums.back().begin(), m_sums.back().end(), 0.0F);
    }
    ++m_opened;
  }
}

void LanczosReducer::add_row(const std::uint8_t* row) {
  const std::int64_t y = m_next_source_row++;
  if (y >= m_source.height || done()) {
    return;
  }
  open_rows_up_to(y);
  widen(m_row.data(), row, m_row.size());
  for (std::int64_t o = m_first_open; o < m_opened; ++o) {
    const std::int64_t tap = y - m_vertical.first[o];
    if (tap < m_vertical.count[o]) {
      const float weight = m_vertical.weights[m_vertical.offset[o] + tap];
      add_weighted(m_sums[o - m_first_open].data(), m_row.data(), weight, m_row.size());
    }
  }
  while (m_first_open < m_opened && y == m_vertical.first[m_first_open] + m_vertical.count[m_first_open] - 1) {
    finish_row(m_first_open, m_sums.front());
    m_spare.push_back(std::move(m_sums.front()));
    m_sums.pop_front();
    ++m_first_open;
  }
}

namespace {

// The horizontal pass over one vertically filtered row, all bands of a pixel
// at once.
template <int Bands>
void filter_row(const LanczosReducer::AxisFilter& filter, std::int64_t width, std::int64_t bands,
                const float* sums, std::uint8_t* out) {
  const std::int64_t n = Bands > 0 ? Bands : bands;
  float value[4];
  for (std::int64_t x = 0; x < width; ++x) {
    const float* weights = filter.weights.data() + filter.offset[x];
    const float* in = sums + filter.first[x] * n;
    for (std::int64_t b0 = 0; b0 < n; b0 += 4) {
      const std::int64_t lanes = std::min<std::int64_t>(4, n - b0);
      std::fill(value, value + 4, 0.0F);
      for (std::int64_t t = 0; t < filter.count[x]; ++t) {
        for (std::int64_t b = 0; b < lanes; ++b) {
          value[b] += weights[t] * in[t * n + b0 + b];
        }
      }
      for (std::int64_t b = 0; b < lanes; ++b) {
        *out++ = to_level(value[b]);
      }
    }
  }
}

}  // namespace

void LanczosReducer::finish_row(std::int64_t target_row, const std::vector<float>& sums) {
  std::uint8_t* out = m_pixels.data() + target_row * m_target.width * m_bands;
  if (m_bands == 3) {
    filter_row<3>(m_horizontal, m_target.width, m_bands, sums.data(), out);
  } else {
    filter_row<0>(m_horizontal, m_target.width, m_bands, sums.data(), out);
  }
}

}  // namespace lorvane
