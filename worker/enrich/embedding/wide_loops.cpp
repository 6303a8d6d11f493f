#include "worker/enrich/embedding/wide_loops.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <utility>

namespace lorvane::enrich::embedding {

namespace {

// erf(t) / t as a polynomial in u = t^2 / 8 - 1 for 0 <= t^2 <= 16, lowest
// degree first: the Chebyshev interpolant on 60 points, cut after degree 19
// and written in powers of u.
constexpr double k_erf_over_t[] = {
    0.3535309956188325,     -0.17657623321208055,   0.13167512178018775,    -0.10771044903966277,
    0.09020883405018236,    -0.074727726074935191,  0.059888935436813874,   -0.045766481932778907,
    0.033047585829168225,   -0.022466183451516974,  0.014397568115854638,   -0.0086300377729079027,
    0.0047468295264479817,  -0.002530356389828133,  0.0014380181310722643,  -0.00067308674952073501,
    0.00015834111424434621, -7.231671431024247e-05, 9.7351991765511536e-05, -3.6714132875204086e-05,
};

// P(u) by Horner's rule, written out whole so that the loop over the values
// is the one the compiler turns into vector code.
template <std::size_t... k>
double horner_of(double u, std::index_sequence<k...>) {
  constexpr std::size_t top = sizeof...(k);
  double p = k_erf_over_t[top];
  ((p = p * u + k_erf_over_t[top - 1 - k]), ...);
  return p;
}

inline double horner(double u) {
  return horner_of(u, std::make_index_sequence<std::size(k_erf_over_t) - 1>{});
}

}  // namespace

// Clones for AVX-512, AVX2 with FMA and the baseline; the loader picks the
// widest the processor runs.
__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default"))) void gelu_erf_wide(
    std::span<float> values) {
  float* v = values.data();
  const std::size_t n = values.size();
  for (std::size_t i = 0; i < n; ++i) {
    const double x = v[i];
    const double s = x * 0.70710678118654752440;
    // std::max and std::min leave a NaN as it is; so do the comparisons
    // below, which make erf 1 exactly past the polynomial's range.
    const double t = std::min(std::max(s, -4.0), 4.0);
    const double near = t * horner(t * t * 0.125 - 1.0);
    const double erf = s > 4.0 ? 1.0 : (s < -4.0 ? -1.0 : near);
    v[i] = static_cast<float>(0.5 * x * (1.0 + erf));
  }
}

__attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default"))) void layer_norm_wide(
    float* x, std::size_t rows, std::span<const float> weight, std::span<const float> bias,
    double eps) {
  constexpr std::size_t k_parts = 8;
  const std::size_t width = weight.size();
  const std::size_t whole = width - width % k_parts;
  for (std::size_t r = 0; r < rows; ++r) {
    float* row = x + r * width;
    double part[k_parts] = {};
    for (std::size_t c = 0; c < whole; c += k_parts) {
      for (std::size_t j = 0; j < k_parts; ++j) {
        part[j] += row[c + j];
      }
    }
    double sum = 0.0;
    for (std::size_t c = whole; c < width; ++c) {
      sum += row[c];
    }
    for (const double p : part) {
      sum += p;
    }
    const double mean = sum / static_cast<double>(width);
    double square[k_parts] = {};
    for (std::size_t c = 0; c < whole; c += k_parts) {
      for (std::size_t j = 0; j < k_parts; ++j) {
        const double d = row[c + j] - mean;
        square[j] += d * d;
      }
    }
    double squares = 0.0;
    for (std::size_t c = whole; c < width; ++c) {
      const double d = row[c] - mean;
      squares += d * d;
    }
    for (const double p : square) {
      squares += p;
    }
    const double scale = 1.0 / std::sqrt(squares / static_cast<double>(width) + eps);
    for (std::size_t c = 0; c < width; ++c) {
      row[c] = static_cast<float>((row[c] - mean) * scale) * weight[c] + bias[c];
    }
  }
}

}  // namespace lorvane::enrich::embedding
