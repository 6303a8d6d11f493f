// Reads tensors from a safetensors file.
//
// The file holds an 8-byte little-endian header length, a JSON header that
// maps each tensor name to its dtype, shape and [begin, end) byte offsets
// into the data that follows, and then the data. Only this format is read:
// pickled weights (pytorch_model.bin and the like) can run code when loaded
// and are never opened.
//
// Opening reads and checks the whole header: every tensor's byte range must
// lie within the file and match its dtype and shape, so a truncated or
// corrupt file fails at open with an EmbeddingError naming the file and the
// tensor, never with a read past the end. Tensors are then read one at a
// time into memory owned by the caller, as float32 (F32 as stored, F16 and
// BF16 widened exactly).
//
// The reader owns an open file stream; not thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace lorvane::enrich::embedding {

class SafetensorsReader {
 public:
  // Opens `path` and checks its header. Throws EmbeddingError when the file
  // is missing, shorter than its header says, has a malformed header, or a
  // tensor whose bytes lie outside the file or disagree with its shape.
  explicit SafetensorsReader(const std::filesystem::path& path);

  [[nodiscard]] bool contains(std::string_view name) const;
  // Tensor names in sorted order.
  [[nodiscard]] std::vector<std::string> names() const;
  // The tensor's shape. Throws EmbeddingError when it is absent.
  [[nodiscard]] const std::vector<std::int64_t>& shape(std::string_view name) const;

  // Reads tensor `name` as float32 values in row-major order. Throws
  // EmbeddingError naming the tensor when it is absent, its shape differs
  // from `expected` ("tensor embeddings.word_embeddings.weight has shape
  // [10, 4], expected [12, 4]"), its dtype is not F32, F16 or BF16, or the
  // file cannot be read.
  [[nodiscard]] std::vector<float> read_f32(std::string_view name,
                                            const std::vector<std::int64_t>& expected);
  // As above without the shape check.
  [[nodiscard]] std::vector<float> read_f32(std::string_view name);

  // Where tensor `name`'s bytes lie in the file, after the same checks as
  // read_f32 (shape, and a dtype of F32, F16 or BF16), for a caller that
  // reads parts of it later.
  struct Location {
    std::string dtype;
    std::uint64_t offset = 0;  // from the start of the file
    std::uint64_t bytes = 0;
  };
  [[nodiscard]] Location locate(std::string_view name,
                                const std::vector<std::int64_t>& expected) const;

  [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

 private:
  struct TensorInfo {
    std::string dtype;
    std::vector<std::int64_t> shape;
    std::uint64_t begin = 0;  // offsets within the data section
    std::uint64_t end = 0;
  };

  const TensorInfo& info(std::string_view name) const;
  void read_bytes(std::uint64_t offset, char* out, std::uint64_t count);

  std::filesystem::path m_path;
  std::ifstream m_in;
  std::uint64_t m_data_start = 0;
  std::map<std::string, TensorInfo, std::less<>> m_tensors;
};

// The float value of an IEEE half (F16) and of a bfloat16 (BF16), exactly.
[[nodiscard]] float half_to_float(std::uint16_t h);
[[nodiscard]] float bfloat_to_float(std::uint16_t b);

// "[2, 3]": a shape as written in error messages.
[[nodiscard]] std::string shape_text(const std::vector<std::int64_t>& shape);

}  // namespace lorvane::enrich::embedding
