// Reading an image file whole: opened, read to the end and closed at once.
//
// `read_image_file(path, limit)` returns the file's bytes. `OpenImageFile`
// splits that in two for the payload's reuse: it opens the file, tells its
// stamp (identity and state, from the open file itself, so the stamp and
// the bytes read belong to the same file even when a path is replaced in
// between) and reads it.
//
// The path is followed through symbolic links, and the open never blocks:
// what it names must be a regular file, so a named pipe, a device (such as
// /dev/zero) or a socket is refused at once without a byte read. A file
// larger than `limit` bytes is refused when it is opened, by its size, and a
// file that grows past the limit while it is read is refused too; its bytes
// are never all read. Failures throw std::runtime_error with the path:
//   "[Errno 2] No such file or directory: '/data/a.jpg'" (the system's),
//   "[Errno 21] Is a directory: '/data'",
//   "Not a regular file: '/data/pipe.jpg'",
//   "File too large: '/data/a.jpg' has 314572800 bytes, more than the limit
//    of 268435456 bytes (LORVANE_MAX_FILE_BYTES)".
// Holds nothing between calls; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "worker/common/settings_source.hpp"
#include "worker/common/settings_table.hpp"

namespace lorvane {

// 256 MiB: far above any photograph's file (the setting's default).
inline constexpr std::int64_t k_default_max_file_bytes =
    whole_number_fallback(setting::k_max_file_bytes);
static_assert(k_default_max_file_bytes == std::int64_t{256} << 20);

// LORVANE_MAX_FILE_BYTES: the most bytes a stored file may have to be read
// (whole number; unset or empty: k_default_max_file_bytes; 0 or below: no
// limit). A value that is not a whole number throws SettingError.
[[nodiscard]] std::int64_t max_file_bytes(const SettingsSource& settings);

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

class OpenImageFile {
 public:
  // Opens `path` and checks that it is a regular file of at most `limit`
  // bytes (`limit` 0 or below: any size).
  OpenImageFile(const std::string& path, std::int64_t limit);
  OpenImageFile(const OpenImageFile&) = delete;
  OpenImageFile& operator=(const OpenImageFile&) = delete;
  ~OpenImageFile();

  [[nodiscard]] FileStamp stamp() const;
  // Up to `count` bytes from the start of the file, whatever has been read
  // already; fewer when the file is shorter.
  [[nodiscard]] std::string read_head(std::size_t count) const;
  // The bytes from the current position to the end (the whole file when
  // called once).
  [[nodiscard]] std::string read_all();

 private:
  std::string m_path;
  std::int64_t m_limit;
  int m_fd;
};

[[nodiscard]] std::string read_image_file(const std::string& path, std::int64_t limit);

}  // namespace lorvane
