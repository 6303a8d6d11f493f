// Move-only owners of the libcurl handles the HTTP layer uses: an easy
// handle, a header list and a parsed URL. Each frees its handle when it goes
// out of scope; `get()` lends the handle without giving it up.
//
// Construction fails with std::runtime_error when libcurl cannot allocate the
// handle. Not thread-safe: an owner belongs to one request on one thread.
#pragma once

#include <string>

struct curl_slist;
struct Curl_URL;

namespace lorvane::net {

class CurlEasy {
 public:
  CurlEasy();
  ~CurlEasy();
  CurlEasy(CurlEasy&& other) noexcept;
  CurlEasy& operator=(CurlEasy&& other) noexcept;
  CurlEasy(const CurlEasy&) = delete;
  CurlEasy& operator=(const CurlEasy&) = delete;

  // The CURL* handle (libcurl's CURL is void).
  [[nodiscard]] void* get() const { return m_handle; }

 private:
  void* m_handle;
};

class CurlHeaderList {
 public:
  CurlHeaderList() = default;
  ~CurlHeaderList();
  CurlHeaderList(CurlHeaderList&& other) noexcept;
  CurlHeaderList& operator=(CurlHeaderList&& other) noexcept;
  CurlHeaderList(const CurlHeaderList&) = delete;
  CurlHeaderList& operator=(const CurlHeaderList&) = delete;

  // Appends one header line "Name: value" (or "Name:" to remove a header).
  void append(const std::string& line);
  // nullptr while the list is empty.
  [[nodiscard]] curl_slist* get() const { return m_list; }

 private:
  curl_slist* m_list = nullptr;
};

class CurlUrl {
 public:
  CurlUrl();
  ~CurlUrl();
  CurlUrl(CurlUrl&& other) noexcept;
  CurlUrl& operator=(CurlUrl&& other) noexcept;
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;

  [[nodiscard]] Curl_URL* get() const { return m_url; }

 private:
  Curl_URL* m_url;
};

}  // namespace lorvane::net
