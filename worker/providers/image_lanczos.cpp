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

// The horizontal pass over one vertically filtered row.
void LanczosReducer::finish_row(std::int64_t target_row, const std::vector<float>& sums) {
  std::uint8_t* out = m_pixels.data() + target_row * m_target.width * m_bands;
  for (std::int64_t x = 0; x < m_target.width; ++x) {
    const float* weights = m_horizontal.weights.data() + m_horizontal.offset[x];
    const float* in = sums.data() + m_horizontal.first[x] * m_bands;
    for (std::int64_t band = 0; band < m_bands; ++band) {
      float value = 0.0F;
      for (std::int64_t t = 0; t < m_horizontal.count[x]; ++t) {
        value += weights[t] * in[t * m_bands + band];
      }
      *out++ = to_level(value);
    }
  }
}

}  // namespace lorvane
