#include "worker/providers/image_payload_reuse.hpp"

#include <malloc.h>

namespace lorvane {

namespace {

// The innermost live scope of this thread; scopes link to the one outside.
thread_local PayloadReuseScope* g_innermost_scope = nullptr;

}  // namespace

PayloadReuseScope::PayloadReuseScope() : m_outer(g_innermost_scope) {
  g_innermost_scope = this;
}

PayloadReuseScope::~PayloadReuseScope() {
  g_innermost_scope = m_outer;
  m_kept.reset();
  // The file's bytes and the decoder's buffers of the last build are free
  // by now; hand the memory back rather than hold it between assets.
  ::malloc_trim(0);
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
