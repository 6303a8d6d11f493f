/*
 * Trims the heap back to the system only when malloc reports more free bytes than the threshold.
 */
#include "worker/common/free_memory.hpp"

#include <malloc.h>

#include <cstddef>

namespace lorvane {

namespace {

// 16 << 20 is 16,777,216 bytes.
constexpr std::size_t k_keep_free_heap_bytes = std::size_t{16} << 20;

}  // namespace

void release_free_memory() {
  if (::mallinfo2().fordblks > k_keep_free_heap_bytes) {
    ::malloc_trim(0);
  }
}

}  // namespace lorvane
