// Reading an image file whole: opened, read to the end and closed at once.
//
// `read_image_file(path)` returns the file's bytes. `OpenImageFile` splits
// that in two for the payload's reuse: it opens the file, tells its
// stamp (identity and state, from the open file itself, so the stamp and
// the bytes read belong to the same file even when a path is replaced in
// between) and reads it. A file that cannot be opened, examined or read
// throws FileReadError, a std::runtime_error with the system's message and
// the path, e.g. "[Errno 2] No such file or directory: '/data/a.jpg'", that
// also carries the error number and the path for callers that word the
// failure their own way. Holds nothing between calls; thread-safe.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace lorvane {

// A file's identity and state: device, inode, size and modification time in
// nanoseconds. A file replaced or rewritten gets another stamp, except one
// rewritten in place to the same size within the file system's timestamp
// granularity.
struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

class FileReadError : public std::runtime_error {
 public:
  FileReadError(int error_number, const std::string& path);

  [[nodiscard]] int error_number() const { return m_error_number; }
  [[nodiscard]] const std::string& path() const { return m_path; }

 private:
  int m_error_number;
  std::string m_path;
};

class OpenImageFile {
 public:
  explicit OpenImageFile(const std::string& path);
  OpenImageFile(const OpenImageFile&) = delete;
  OpenImageFile& operator=(const OpenImageFile&) = delete;
  ~OpenImageFile();

  [[nodiscard]] FileStamp stamp() const;
  // The bytes from the current position to the end (the whole file when
  // called once).
  [[nodiscard]] std::string read_all();

 private:
  std::string m_path;
  int m_fd;
};

[[nodiscard]] std::string read_image_file(const std::string& path);

}  // namespace lorvane
