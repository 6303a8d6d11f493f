// The thread count of the BLAS library.
//
// A caption is a few dozen tokens: its matrix products are too small for
// OpenBLAS's worker threads to pay off, and the worker handles one asset at
// a time, so the engine runs BLAS on the calling thread. This is process-wide
// BLAS state; the engine is its only user in the worker.
#pragma once

namespace lorvane::enrich::embedding {

// Sets OpenBLAS to one thread. Safe to call more than once.
void use_single_blas_thread();

}  // namespace lorvane::enrich::embedding
