// Reading an image file whole: opened, read to the end and closed at once.
//
// `read_image_file(path)` returns the file's bytes. `OpenImageFile` splits
// that in two for the payload's reuse: it opens the file, tells its
// stamp (identity and state, from the open file itself, so the stamp and
// the bytes read belong to the same file even when a path is replaced in
// between) and reads it into FileBytes: memory mapped for the purpose and
// handed back to the system as soon as the bytes go, so that a large file
// never stays behind in the heap between builds. A file that cannot be opened, examined or read
// throws std::runtime_error with the system's message and the path, e.g.
// "[Errno 2] No such file or directory: '/data/a.jpg'". Holds nothing
// between calls; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

// Owns a file's bytes in an anonymous mapping of their own.
class FileBytes {
 public:
  FileBytes() = default;
  // Room for `capacity` bytes, mapped at once. Throws std::bad_alloc.
  explicit FileBytes(std::size_t capacity);
  FileBytes(FileBytes&& other) noexcept;
  FileBytes& operator=(FileBytes&& other) noexcept;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  ~FileBytes();

  [[nodiscard]] std::string_view view() const { return {m_data, m_size}; }

 private:
  friend class OpenImageFile;
  // Makes room for at least `capacity` bytes, keeping the bytes held.
  void reserve(std::size_t capacity);

  char* m_data = nullptr;
  std::size_t m_size = 0;
  std::size_t m_capacity = 0;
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
  [[nodiscard]] FileBytes read_all();

 private:
  std::string m_path;
  int m_fd;
};

[[nodiscard]] std::string read_image_file(const std::string& path);

}  // namespace lorvane
