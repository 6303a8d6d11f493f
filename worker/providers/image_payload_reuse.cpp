/*
 * Returns the kept payload when its key equals the given one; otherwise builds, tells the
 * observer, and keeps the new key and payload instead.
 */
#include "worker/providers/image_payload_reuse.hpp"

namespace lorvane {

const std::string& PayloadReuse::payload_for(PayloadKey key,
                                             const std::function<std::string()>& build) {
  if (m_kept && m_kept->first == key) {
    return m_kept->second;
  }
  std::string payload = build();
  if (m_on_build) {
    m_on_build(key);
  }
  m_kept.reset();
  m_kept.emplace(std::move(key), std::move(payload));
  return m_kept->second;
}

}  // namespace lorvane
