/*
 * Replaces a file in one step: the text goes to a temporary sibling, which is then renamed onto
 * the target path.
 */
#include "tools/common/page_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tools/common/ops_error.hpp"

namespace lorvane::ops {

void write_file_whole(const std::string& path, const std::string& text) {
  // The process id in the name keeps two processes writing the same page from sharing one
  // temporary file.
  const std::string temp = path + ".tmp-" + std::to_string(::getpid());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
      // Nothing was created when the open fails, so there is nothing to remove.
      throw OpsError("cannot write " + path + ": " + std::strerror(errno));
    }
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.flush();
    if (!out) {
      const std::string why = std::strerror(errno);
      out.close();
      std::remove(temp.c_str());
      throw OpsError("cannot write " + path + ": " + why);
    }
  }
  std::error_code ec;
  // The temporary file sits in the same directory, so the rename replaces `path` in one step and
  // readers see either the old file or the new one.
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::remove(temp.c_str());
    throw OpsError("cannot write " + path + ": " + ec.message());
  }
}

}  // namespace lorvane::ops
