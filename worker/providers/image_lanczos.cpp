/*
 * Streams a Lanczos-3 reduction in two passes. make_lanczos_filter builds the tap list of each
 * axis, and the constructor lays the horizontal list out as paired taps whose weights are repeated
 * across four lanes. add_row widens each source row to four floats a pixel and collects rows into
 * a batch of four. reduce_batch runs the horizontal kernel on the batch and passes each reduced
 * row to add_reduced_row, which adds it into the sums of every open target row that covers it.
 * Target rows open and close top to bottom, so rows must arrive in order and only the sums of rows
 * in progress are held.
 */
#include "worker/providers/image_lanczos.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// Defined only for GCC-compatible compilers on x86-64, where the intrinsics and target attributes
// below exist; elsewhere only the plain loops are built.
#define LORVANE_X86_KERNELS 1
#endif

namespace lorvane {

namespace {

constexpr double k_lobes = 3.0;
// Every pixel takes four floats whatever its band count, so all the kernels share one layout.
constexpr std::int64_t k_lanes = 4;  // floats per pixel in the filter passes

// sinc(x)·sinc(x/3) scaled, zero from three lobes out. x == 0 is handled apart because the formula
// divides by zero there; at x = ±1 or ±2 the value is zero up to rounding of sin.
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

using PairedTaps = LanczosReducer::PairedTaps;

// Source rows reduced horizontally in one go.
constexpr std::int64_t k_batch = 4;

// The horizontal pass over a batch of rows: for each row r,
// narrow[r][x] (4 lanes) = sum over the taps of x of weight * wide[r][pixel],
// two taps per 8-float step. Rows are `wide_step` and `narrow_step` floats
// apart.
void reduce_rows_plain(const PairedTaps* taps, std::int64_t width, const float* weights,
                       const float* wide, std::int64_t wide_step, float* narrow,
                       std::int64_t narrow_step) {
  for (std::int64_t r = 0; r < k_batch; ++r) {
    const float* row = wide + r * wide_step;
    for (std::int64_t x = 0; x < width; ++x) {
      const float* w = weights + taps[x].weights;
      const float* in = row + taps[x].first_float;
      // sum[0..3] gather the first tap of each pair and sum[4..7] the second; adding the halves
      // gives the four lanes of one target pixel. For example, pairs = 2 reads 16 weights against
      // 16 floats, which is four source pixels.
      float sum[8] = {};
      for (std::int32_t p = 0; p < taps[x].pairs; ++p) {
        for (int k = 0; k < 8; ++k) {
          sum[k] += w[p * 8 + k] * in[p * 8 + k];
        }
      }
      for (int k = 0; k < 4; ++k) {
        narrow[r * narrow_step + x * k_lanes + k] = sum[k] + sum[k + 4];
      }
    }
  }
}

#ifdef LORVANE_X86_KERNELS
// Each 128-bit half holds one source pixel's four lanes, so adding the even and odd sets and then
// the two halves leaves each lane summed over every tap.
__attribute__((target("avx2,fma"))) inline void store_pixel(float* out, __m256 even, __m256 odd) {
  const __m256 both = _mm256_add_ps(even, odd);
  _mm_storeu_ps(out, _mm_add_ps(_mm256_castps256_ps128(both), _mm256_extractf128_ps(both, 1)));
}

// As reduce_rows_plain: each weight pair loaded once for the four rows,
// eight independent sums so the multiply-adds never wait on each other.
__attribute__((target("avx2,fma"))) void reduce_rows_avx2(const PairedTaps* taps,
                                                          std::int64_t width, const float* weights,
                                                          const float* wide, std::int64_t wide_step,
                                                          float* narrow, std::int64_t narrow_step) {
  static_assert(k_batch == 4);
  for (std::int64_t x = 0; x < width; ++x) {
    const float* w = weights + taps[x].weights;
    const float* in0 = wide + taps[x].first_float;
    const float* in1 = in0 + wide_step;
    const float* in2 = in1 + wide_step;
    const float* in3 = in2 + wide_step;
    const std::int32_t steps = taps[x].pairs * 8;
    __m256 e0 = _mm256_setzero_ps(), e1 = e0, e2 = e0, e3 = e0;
    __m256 o0 = e0, o1 = e0, o2 = e0, o3 = e0;
    std::int32_t i = 0;
    // Two pairs per step, one into each accumulator set. The loop runs only while a second pair
    // exists, so an odd pair count leaves one pair for the tail; for pairs = 3, steps = 24, i = 0
    // runs and i = 16 goes to the tail.
    for (; i + 8 < steps; i += 16) {
      const __m256 we = _mm256_loadu_ps(w + i);
      const __m256 wo = _mm256_loadu_ps(w + i + 8);
      e0 = _mm256_fmadd_ps(we, _mm256_loadu_ps(in0 + i), e0);
      e1 = _mm256_fmadd_ps(we, _mm256_loadu_ps(in1 + i), e1);
      e2 = _mm256_fmadd_ps(we, _mm256_loadu_ps(in2 + i), e2);
      e3 = _mm256_fmadd_ps(we, _mm256_loadu_ps(in3 + i), e3);
      o0 = _mm256_fmadd_ps(wo, _mm256_loadu_ps(in0 + i + 8), o0);
      o1 = _mm256_fmadd_ps(wo, _mm256_loadu_ps(in1 + i + 8), o1);
      o2 = _mm256_fmadd_ps(wo, _mm256_loadu_ps(in2 + i + 8), o2);
      o3 = _mm256_fmadd_ps(wo, _mm256_loadu_ps(in3 + i + 8), o3);
    }
    if (i < steps) {
      const __m256 we = _mm256_loadu_ps(w + i);
      e0 = _mm256_fmadd_ps(we, _mm256_loadu_ps(in0 + i), e0);
      e1 = _mm256_fmadd_ps(we, _mm256_loadu_ps(in1 + i), e1);
      e2 = _mm256_fmadd_ps(we, _mm256_loadu_ps(in2 + i), e2);
      e3 = _mm256_fmadd_ps(we, _mm256_loadu_ps(in3 + i), e3);
    }
    float* out = narrow + x * k_lanes;
    store_pixel(out, e0, o0);
    store_pixel(out + narrow_step, e1, o1);
    store_pixel(out + 2 * narrow_step, e2, o2);
    store_pixel(out + 3 * narrow_step, e3, o3);
  }
}

// RGB bytes to 4 floats a pixel (the fourth lane left as it is).
__attribute__((target("avx2"))) void widen_rgb_avx2(float* out, const std::uint8_t* row,
                                                    std::int64_t width) {
  // Moves 12 RGB bytes into four 4-byte groups; each -1 index yields a zero byte in the fourth
  // place.
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  std::int64_t x = 0;
  // Each step reads 16 bytes for 4 pixels: stop while 2 pixels remain.
  for (; x + 6 <= width; x += 4) {
    // The 16-byte load at pixel x reaches byte 3x + 15, which stays inside the row while x + 6 <=
    // width. For width 10, x = 0 and x = 4 run here and pixels 8 and 9 go to the scalar tail.
    const __m128i pixels =
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 3 * x)), spread);
    _mm256_storeu_ps(out + 4 * x, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(pixels)));
    _mm256_storeu_ps(out + 4 * x + 8,
                     _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(pixels, 8))));
  }
  for (; x < width; ++x) {
    for (int b = 0; b < 3; ++b) {
      out[4 * x + b] = row[3 * x + b];
    }
  }
}
#endif

using ReduceRows = void (*)(const PairedTaps*, std::int64_t, const float*, const float*,
                            std::int64_t, float*, std::int64_t);

bool has_avx2_fma() {
#ifdef LORVANE_X86_KERNELS
  // The static caches the processor check after the first call.
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
#else
  return false;
#endif
}

// The AVX2 kernel is chosen only when the processor reports both AVX2 and FMA.
ReduceRows reduce_rows_kernel() {
#ifdef LORVANE_X86_KERNELS
  if (has_avx2_fma()) {
    return reduce_rows_avx2;
  }
#endif
  return reduce_rows_plain;
}

void widen_rgb(float* out, const std::uint8_t* row, std::int64_t width) {
#ifdef LORVANE_X86_KERNELS
  if (has_avx2_fma()) {
    widen_rgb_avx2(out, row, width);
    return;
  }
#endif
  for (std::int64_t x = 0; x < width; ++x) {
    for (int b = 0; b < 3; ++b) {
      out[4 * x + b] = row[3 * x + b];
    }
  }
}

// sums[i] += weight * row[i]: the vertical pass over reduced rows.
#ifdef LORVANE_X86_KERNELS
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
void add_weighted(float* sums, const float* row, float weight, std::size_t n) {
  // target_clones builds an x86-64-v3 copy and a default one, and the loader picks one for the
  // processor, so this loop can use wider vectors with no check here.
  for (std::size_t i = 0; i < n; ++i) {
    sums[i] += weight * row[i];
  }
}

#ifdef LORVANE_X86_KERNELS
__attribute__((target_clones("arch=x86-64-v3", "default")))
#endif
void widen_all(float* out, const std::uint8_t* row, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = row[i];
  }
}

// Rounds the 4 lanes of `sums` (half to even) into bytes, clamped to 0..255,
// and writes the first `bands`.
void store_levels(const float* sums, int bands, std::uint8_t* out) {
#ifdef LORVANE_X86_KERNELS
  // Converting rounds to nearest even; the packs saturate to 0..255.
  const __m128i whole = _mm_cvtps_epi32(_mm_loadu_ps(sums));
  // The signed 32-to-16 pack and then the unsigned 16-to-8 pack saturate, clamping the result to
  // 0..255; for example 260.4 becomes 260 and then 255, and -3 becomes 0.
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(whole, whole), whole);
  std::uint8_t levels[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(levels), bytes);
  for (int b = 0; b < bands; ++b) {
    out[b] = levels[b];
  }
#else
  for (int b = 0; b < bands; ++b) {
    // nearbyint follows the current rounding mode, nearest-even by default, as the SIMD conversion
    // does.
    out[b] = static_cast<std::uint8_t>(std::clamp(std::nearbyint(sums[b]), 0.0F, 255.0F));
  }
#endif
}

// The horizontal filter laid out for reduce_row: pairs of taps, weights
// spread over the 4 lanes of each pixel.
void pair_taps(const LanczosReducer::AxisFilter& filter, std::vector<PairedTaps>& taps,
               std::vector<float>& weights) {
  const std::size_t width = filter.first.size();
  taps.resize(width);
  weights.clear();
  for (std::size_t x = 0; x < width; ++x) {
    const std::int64_t count = filter.count[x];
    // Pairs round up: 7 taps give 4 pairs, and the eighth tap gets weight zero so the kernels
    // always read whole pairs.
    const std::int64_t pairs = (count + 1) / 2;
    // The first source pixel times four lanes gives its first float; weights start where this
    // pixel's entries will be appended.
    taps[x] = {static_cast<std::int32_t>(filter.first[x] * k_lanes),
               static_cast<std::int32_t>(pairs), static_cast<std::int32_t>(weights.size())};
    for (std::int64_t t = 0; t < pairs * 2; ++t) {
      const float w = t < count ? filter.weights[filter.offset[x] + t] : 0.0F;
      weights.insert(weights.end(), k_lanes, w);
    }
  }
}

}  // namespace

LanczosReducer::AxisFilter make_lanczos_filter(std::int64_t source_size, std::int64_t target_size) {
  LanczosReducer::AxisFilter filter;
  // When reducing, factor is above 1, so the kernel widens to 3·factor source pixels on each side.
  // For 1000 to 250, factor is 4, target 0 is centred at 2.0 and its taps run from 0 (clamped from
  // -10) to 14.
  const double factor = static_cast<double>(source_size) / static_cast<double>(target_size);
  const double support = k_lobes * factor;
  std::vector<double> weights;
  for (std::int64_t o = 0; o < target_size; ++o) {
    const double centre = (static_cast<double>(o) + 0.5) * factor;
    const auto first =
        std::max<std::int64_t>(0, static_cast<std::int64_t>(std::floor(centre - support)));
    const auto last = std::min<std::int64_t>(
        source_size - 1, static_cast<std::int64_t>(std::ceil(centre + support)));
    weights.clear();
    double total = 0.0;
    for (std::int64_t i = first; i <= last; ++i) {
      // (i + 0.5) is the centre of source pixel i. Its distance to the target centre is divided by
      // factor, so a tap 12 pixels away at factor 4 lands at x = 3 and gets weight zero.
      weights.push_back(lanczos3((static_cast<double>(i) + 0.5 - centre) / factor));
      total += weights.back();
    }
    filter.first.push_back(first);
    filter.count.push_back(static_cast<std::int64_t>(weights.size()));
    filter.offset.push_back(static_cast<std::int64_t>(filter.weights.size()));
    for (double w : weights) {
      // Dividing by the total makes each target's weights sum to 1, which also renormalises a
      // filter cut short at an image edge.
      filter.weights.push_back(static_cast<float>(w / total));
    }
  }
  return filter;
}

LanczosReducer::LanczosReducer(ImageSize source, ImageSize target, int bands, int pixel_step,
                               Kernel kernel)
    : m_source(source),
      m_target(target),
      m_bands(bands),
      m_pixel_step(pixel_step == 0 ? bands : pixel_step),
      m_kernel(kernel) {
  if (bands < 1 || bands > k_lanes || m_pixel_step < bands || target.width < 1 ||
      target.height < 1 || target.width > source.width || target.height > source.height) {
    throw std::invalid_argument("Lanczos reduction: bad sizes");
  }
  pair_taps(make_lanczos_filter(source.width, target.width), m_taps, m_tap_weights);
  m_vertical = make_lanczos_filter(source.height, target.height);
  // One spare pixel at the end of each row: the last pair of taps may reach
  // it (with a zero weight).
  m_wide.assign(static_cast<std::size_t>(k_batch * (source.width + 1) * k_lanes), 0.0F);
  m_narrow.resize(static_cast<std::size_t>(k_batch * target.width * k_lanes));
  m_pixels.resize(static_cast<std::size_t>(target.width * target.height * bands));
}

bool LanczosReducer::done() const { return m_first_open == m_target.height; }

void LanczosReducer::widen(const std::uint8_t* row, float* out) const {
  // With four-byte pixels all four bytes are copied as floats.
  if (m_pixel_step == k_lanes) {
    // A fourth band beyond `bands` is filtered along and never written.
    widen_all(out, row, static_cast<std::size_t>(m_source.width * k_lanes));
    return;
  }
  if (m_pixel_step == 3 && m_bands == 3) {
    widen_rgb(out, row, m_source.width);
    return;
  }
  // Only the first m_bands bytes of each pixel are copied; store_levels never writes the other
  // lanes' results.
  for (std::int64_t x = 0; x < m_source.width; ++x) {
    for (int b = 0; b < m_bands; ++b) {
      out[b] = row[b];
    }
    out += k_lanes;
    row += m_pixel_step;
  }
}

void LanczosReducer::open_rows_up_to(std::int64_t y) {
  // first[] never decreases with o, because centres grow. So the open rows form one run,
  // m_first_open to m_opened - 1, in the same order as m_sums. Buffers from m_spare are zeroed and
  // reused before any new one is allocated.
  while (m_opened < m_target.height && m_vertical.first[m_opened] <= y) {
    if (m_spare.empty()) {
      m_sums.emplace_back(static_cast<std::size_t>(m_target.width * k_lanes), 0.0F);
    } else {
      m_sums.push_back(std::move(m_spare.back()));
      m_spare.pop_back();
      std::fill(m_sums.back().begin(), m_sums.back().end(), 0.0F);
    }
    ++m_opened;
  }
}

void LanczosReducer::add_row(const std::uint8_t* row) {
  // The counter advances even for ignored rows, so rows past source.height, and rows after done(),
  // are dropped.
  const std::int64_t y = m_next_source_row++;
  if (y >= m_source.height || done()) {
    return;
  }
  if (m_batch_rows == 0) {
    m_batch_first = y;
  }
  widen(row, m_wide.data() + m_batch_rows * (m_source.width + 1) * k_lanes);
  ++m_batch_rows;
  // A batch is reduced when it is full or at the last source row, so a short final batch is still
  // reduced.
  if (m_batch_rows == k_batch || y == m_source.height - 1) {
    reduce_batch();
  }
}

// Rows of a batch that is not full are reduced along with stale ones, whose
// results are not used.
void LanczosReducer::reduce_batch() {
  const std::int64_t narrow_step = m_target.width * k_lanes;
  const ReduceRows reduce_rows =
      m_kernel == Kernel::plain ? reduce_rows_plain : reduce_rows_kernel();
  // Rows in m_wide are (source.width + 1) * 4 floats apart because of the spare pixel at the end
  // of each row.
  reduce_rows(m_taps.data(), m_target.width, m_tap_weights.data(), m_wide.data(),
              (m_source.width + 1) * k_lanes, m_narrow.data(), narrow_step);
  // Only the m_batch_rows rows actually filled are passed on, in source order, which the vertical
  // pass needs.
  for (std::int64_t r = 0; r < m_batch_rows; ++r) {
    add_reduced_row(m_batch_first + r, m_narrow.data() + r * narrow_step);
  }
  m_batch_rows = 0;
}

// The vertical pass: source row `y`, reduced horizontally, goes into the
// sums of every target row that reaches it; rows complete with it are
// written.
void LanczosReducer::add_reduced_row(std::int64_t y, const float* reduced) {
  open_rows_up_to(y);
  const auto n = static_cast<std::size_t>(m_target.width * k_lanes);
  for (std::int64_t o = m_first_open; o < m_opened; ++o) {
    // A row opens only once its first tap is at or above y, so tap is never negative.
    const std::int64_t tap = y - m_vertical.first[o];
    if (tap < m_vertical.count[o]) {
      const float weight = m_vertical.weights[m_vertical.offset[o] + tap];
      add_weighted(m_sums[o - m_first_open].data(), reduced, weight, n);
    }
  }
  // A row's last tap never comes before that of the row above it, so target rows close in order
  // and checking the front is enough. Several rows may close on the same source row, as happens at
  // the bottom edge where last taps clamp to source.height - 1.
  while (m_first_open < m_opened &&
         y == m_vertical.first[m_first_open] + m_vertical.count[m_first_open] - 1) {
    finish_row(m_first_open, m_sums.front());
    // The buffer returns to m_spare for open_rows_up_to, so sums buffers are recycled instead of
    // being allocated once per target row.
    m_spare.push_back(std::move(m_sums.front()));
    m_sums.pop_front();
    ++m_first_open;
  }
}

void LanczosReducer::finish_row(std::int64_t target_row, const std::vector<float>& sums) {
  // Target rows are packed m_bands bytes a pixel, so row r starts at r * target.width * bands.
  std::uint8_t* out = m_pixels.data() + target_row * m_target.width * m_bands;
  for (std::int64_t x = 0; x < m_target.width; ++x) {
    store_levels(sums.data() + x * k_lanes, m_bands, out);
    out += m_bands;
  }
}

}  // namespace lorvane
