#include "worker/providers/image_payload_reuse.hpp"

#include <malloc.h>

#include <cstddef>

namespace lorvane {

namespace {

// The innermost live scope of this thread; scopes link to the one outside.
thread_local PayloadReuseScope* g_innermost_scope = nullptr;

// Free heap memory above this is handed back to the system when a scope
// ends. Below it the memory is kept for the next asset's build: handing it
// back and faulting it in again costs more CPU than the build's reduction.
constexpr std::size_t k_keep_free_heap_bytes = std::size_t{16} << 20;

}  // namespace

PayloadReuseScope::PayloadReuseScope() : m_outer(g_innermost_scope) {
  g_innermost_scope = this;
}

PayloadReuseScope::~PayloadReuseScope() {
  g_innermost_scope = m_outer;
  m_kept.reset();
  // The file's bytes and the decoder's buffers of the last build are free
  // by now; a large file's are handed back rather than held between assets.
  if (::mallinfo2().fordblks > k_keep_free_heap_bytes) {
    ::malloc_trim(0);
  }
}

const std::string* PayloadReuseScope::find(const PayloadKey& key) {
  const PayloadReuseScope* scope = g_innermost_scope;
  if (scope == nullptr || !scope->m_kept || scope->m_kept->first != key) {
    return nullptr;
  }
  return &scope->m_kept->second;
}

void PayloadReuseScope::keep(PayloadKey key, const std::string& payload) {
  if (g_innermost_scope == nullptr) {
    return;
  }
  g_innermost_scope->m_kept.reset();
  g_innermost_scope->m_kept.emplace(std::move(key), payload);
}

}  // namespace lorvane
