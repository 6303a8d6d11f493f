// The batch path's loops over many values: BERT's exact GELU and the layer
// normalisation, written so that the compiler turns them into vector code
// (this file is built with -O3, for the processor's widest vectors, chosen
// when the program starts). Over a packed batch of captions the one-text
// path's loops (std::erf for each value, one running sum per row) would
// cost a fifth as much as the layers' matrix products. Each result is
// within a few units in the last place of the one-text path's. Pure;
// thread-safe.
#pragma once

#include <cstddef>
#include <span>

namespace lorvane::enrich::embedding {

// Replaces each value of `values` by x * (1 + erf(x / sqrt(2))) / 2. erf is
// evaluated as t * P(t^2) for |t| <= 4, P a polynomial of degree 19 in
// double precision (within 1e-10 of erf), and +-1 beyond (erf(4) is 1 in
// float precision). A NaN stays a NaN.
void gelu_erf_wide(std::span<float> values);

// Normalises each of the `rows` rows of `x` (row-major, `weight.size()`
// values a row) to mean 0 and variance 1 (plus `eps`, in double precision),
// then scales by `weight` and adds `bias`, as BERT's layer norm does. The
// sums run in double precision in eight parts.
void layer_norm_wide(float* x, std::size_t rows, std::span<const float> weight,
                     std::span<const float> bias, double eps);

}  // namespace lorvane::enrich::embedding
