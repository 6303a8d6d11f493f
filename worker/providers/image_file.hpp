// Reading an image file whole: opened, read to the end and closed at once.
//
// `read_image_file(path)` returns the file's bytes. A file that cannot be
// opened or read throws std::runtime_error with the system's message and the
// path, e.g. "[Errno 2] No such file or directory: '/data/a.jpg'". Holds
// nothing between calls; thread-safe.
#pragma once

#include <string>

namespace lorvane {

[[nodiscard]] std::string read_image_file(const std::string& path);

}  // namespace lorvane
