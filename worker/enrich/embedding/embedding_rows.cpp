/*
 * Reads single rows of an embedding table straight from the weights file, through a descriptor
 * opened once at construction, and widens 16-bit values to float32. Moves hand the descriptor
 * over, and the destructor closes the one it still holds.
 */
#include "worker/enrich/embedding/embedding_rows.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "worker/enrich/embedding/embedding_error.hpp"
#include "worker/enrich/embedding/safetensors_reader.hpp"

namespace lorvane::enrich::embedding {

EmbeddingRows::EmbeddingRows(const std::filesystem::path& file, std::string dtype,
                             std::uint64_t offset, std::int64_t rows, std::int64_t width)
    : m_path(file.string()),
      m_dtype(std::move(dtype)),
      m_offset(offset),
      m_rows(rows),
      m_width(width) {
  // O_CLOEXEC keeps the descriptor out of any child process this one starts.
  m_fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (m_fd < 0) {
    throw EmbeddingError("cannot open " + m_path + ": " + std::strerror(errno));
  }
}

EmbeddingRows::~EmbeddingRows() {
  if (m_fd >= 0) {
    ::close(m_fd);
  }
}

EmbeddingRows::EmbeddingRows(EmbeddingRows&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)),
      m_path(std::move(other.m_path)),
      m_dtype(std::move(other.m_dtype)),
      m_offset(other.m_offset),
      m_rows(other.m_rows),
      m_width(other.m_width) {}

EmbeddingRows& EmbeddingRows::operator=(EmbeddingRows&& other) noexcept {
  if (this != &other) {
    // Closes the descriptor held so far before taking the other's. The other is left at -1, so its
    // destructor closes nothing.
    if (m_fd >= 0) {
      ::close(m_fd);
    }
    m_fd = std::exchange(other.m_fd, -1);
    m_path = std::move(other.m_path);
    m_dtype = std::move(other.m_dtype);
    m_offset = other.m_offset;
    m_rows = other.m_rows;
    m_width = other.m_width;
  }
  return *this;
}

void EmbeddingRows::read_row(std::int64_t row, float* out) const {
  if (row < 0 || row >= m_rows) {
    throw EmbeddingError("token id " + std::to_string(row) + " is outside the vocabulary");
  }
  // Only "F32" is read as 4-byte values. Every other dtype is read as 2 bytes, and the widening
  // below takes anything that is not "F16" as BF16.
  const bool wide = m_dtype == "F32";
  const auto element = static_cast<std::size_t>(wide ? 4 : 2);
  const std::size_t bytes = static_cast<std::size_t>(m_width) * element;
  std::vector<std::uint16_t> narrow(wide ? 0 : static_cast<std::size_t>(m_width));
  char* target = wide ? reinterpret_cast<char*>(out) : reinterpret_cast<char*>(narrow.data());
  std::size_t done = 0;
  // Rows lie back to back. For width 384 in F16 a row is 768 bytes, so row 10 starts at offset +
  // 7680.
  const std::uint64_t start = m_offset + static_cast<std::uint64_t>(row) * bytes;
  // pread may return fewer bytes than asked, so the loop resumes at the offset reached. An
  // interrupted call is retried, while end of file (0) or any other error throws.
  while (done < bytes) {
    const ssize_t got =
        ::pread(m_fd, target + done, bytes - done, static_cast<off_t>(start + done));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      throw EmbeddingError(
          "cannot read the embedding of token " + std::to_string(row) + " from " + m_path +
          (got == 0 ? ": the file was cut short" : ": " + std::string(std::strerror(errno))));
    }
    done += static_cast<std::size_t>(got);
  }
  if (!wide) {
    for (std::size_t i = 0; i < narrow.size(); ++i) {
      out[i] = m_dtype == "F16" ? half_to_float(narrow[i]) : bfloat_to_float(narrow[i]);
    }
  }
}

}  // namespace lorvane::enrich::embedding
