/*
 * RAII owners for three libcurl objects. The easy and URL constructors allocate at once and throw
 * when libcurl returns null, while the header list starts null and grows by append. Moving leaves
 * the source holding null, and move assignment frees the target's own handle before taking the
 * other's, so each libcurl object has one owner.
 */
#include "worker/net/curl_handles.hpp"

#include <curl/curl.h>

#include <stdexcept>
#include <utility>

namespace lorvane::net {

CurlEasy::CurlEasy() : m_handle(curl_easy_init()) {
  if (m_handle == nullptr) {
    throw std::runtime_error("cannot create a libcurl handle");
  }
}

CurlEasy::~CurlEasy() {
  if (m_handle != nullptr) {
    curl_easy_cleanup(m_handle);
  }
}

CurlEasy::CurlEasy(CurlEasy&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}

CurlEasy& CurlEasy::operator=(CurlEasy&& other) noexcept {
  // Self-move is skipped; otherwise the handle would be freed and then kept.
  if (this != &other) {
    if (m_handle != nullptr) {
      curl_easy_cleanup(m_handle);
    }
    m_handle = std::exchange(other.m_handle, nullptr);
  }
  return *this;
}

CurlHeaderList::~CurlHeaderList() { curl_slist_free_all(m_list); }

CurlHeaderList::CurlHeaderList(CurlHeaderList&& other) noexcept
    : m_list(std::exchange(other.m_list, nullptr)) {}

CurlHeaderList& CurlHeaderList::operator=(CurlHeaderList&& other) noexcept {
  if (this != &other) {
    curl_slist_free_all(m_list);
    m_list = std::exchange(other.m_list, nullptr);
  }
  return *this;
}

void CurlHeaderList::append(const std::string& line) {
  curl_slist* grown = curl_slist_append(m_list, line.c_str());
  // On failure m_list is left as it was, so the lines already added stay owned and are freed by
  // the destructor.
  if (grown == nullptr) {
    throw std::runtime_error("cannot add a header to a libcurl request");
  }
  m_list = grown;
}

CurlUrl::CurlUrl() : m_url(curl_url()) {
  if (m_url == nullptr) {
    throw std::runtime_error("cannot create a libcurl URL handle");
  }
}

CurlUrl::~CurlUrl() { curl_url_cleanup(m_url); }

CurlUrl::CurlUrl(CurlUrl&& other) noexcept : m_url(std::exchange(other.m_url, nullptr)) {}

CurlUrl& CurlUrl::operator=(CurlUrl&& other) noexcept {
  if (this != &other) {
    curl_url_cleanup(m_url);
    m_url = std::exchange(other.m_url, nullptr);
  }
  return *this;
}

}  // namespace lorvane::net
