// Rows of a large embedding table, read from the weights file when needed.
//
// A BERT word-embedding table is about half of a small model's weights, yet
// a caption uses a few dozen of its rows. The table is therefore left in the
// safetensors file: this object keeps the file open and reads the rows a
// forward pass asks for (pread, so concurrent reads are safe), widening F16
// and BF16 to float32. The open file stays readable when the file is
// removed or replaced in the cache; should it be cut short in place, a read
// fails with an EmbeddingError instead of crashing.
//
// Owns one file descriptor; move-only. read_row() is const and thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace lorvane::enrich::embedding {

class EmbeddingRows {
 public:
  // Opens `file` for a table of `rows` x `width` values of `dtype` (F32, F16
  // or BF16) starting at byte `offset`, as SafetensorsReader::locate found
  // it. Throws EmbeddingError when the file cannot be opened.
  EmbeddingRows(const std::filesystem::path& file, std::string dtype, std::uint64_t offset,
                std::int64_t rows, std::int64_t width);
  ~EmbeddingRows();
  EmbeddingRows(EmbeddingRows&& other) noexcept;
  EmbeddingRows& operator=(EmbeddingRows&& other) noexcept;
  EmbeddingRows(const EmbeddingRows&) = delete;
  EmbeddingRows& operator=(const EmbeddingRows&) = delete;

  // Writes row `row` (0 <= row < rows) as `width` floats to `out`. Throws
  // EmbeddingError when the row is out of range or cannot be read.
  void read_row(std::int64_t row, float* out) const;

  [[nodiscard]] std::int64_t rows() const { return m_rows; }

 private:
  int m_fd = -1;
  std::string m_path;
  std::string m_dtype;
  std::uint64_t m_offset = 0;
  std::int64_t m_rows = 0;
  std::int64_t m_width = 0;
};

}  // namespace lorvane::enrich::embedding
