// Writes float32 tensors as a safetensors file.
//
// The worker itself never writes weights; the writer serves the benchmark
// (a random-weight model folder with a real model's shapes) and the tests
// (model folders altered on purpose). The header lists the tensors in the
// order given, padded with spaces to a multiple of 8 bytes so that the data
// stays aligned.
//
// Throws EmbeddingError when the file cannot be written or a tensor's value
// count disagrees with its shape. Pure function; thread-safe for distinct
// paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lorvane::enrich::embedding {

struct NamedTensor {
  std::string name;
  std::vector<std::int64_t> shape;
  std::vector<float> values;  // row-major, product(shape) values
};

void write_safetensors(const std::filesystem::path& path, const std::vector<NamedTensor>& tensors);

}  // namespace lorvane::enrich::embedding
