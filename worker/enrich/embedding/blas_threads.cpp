/*
 * Pins OpenBLAS to a single thread for every matrix product in the process.
 */
#include "worker/enrich/embedding/blas_threads.hpp"

#include <cblas.h>

namespace lorvane::enrich::embedding {

void use_single_blas_thread() { openblas_set_num_threads(1); }

}  // namespace lorvane::enrich::embedding
