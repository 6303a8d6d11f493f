/*
 * Builds the safetensors JSON header and then writes the file. The header gives each tensor dtype
 * F32, its shape and [begin, end) byte offsets that follow one another from 0. The file holds the
 * 8-byte little-endian header length, the space-padded header, and each tensor's raw float bytes.
 * The offsets come from the first loop and the bytes from the second, so both must walk `tensors`
 * in the same order.
 */
#include "worker/enrich/embedding/safetensors_writer.hpp"

#include <fstream>

#include "worker/common/json_value.hpp"
#include "worker/common/json_writer.hpp"
#include "worker/enrich/embedding/embedding_error.hpp"

namespace lorvane::enrich::embedding {

void write_safetensors(const std::filesystem::path& path, const std::vector<NamedTensor>& tensors) {
  JsonValue header = JsonValue::object();
  std::uint64_t offset = 0;
  for (const NamedTensor& t : tensors) {
    std::uint64_t count = 1;
    JsonValue shape = JsonValue::array();
    for (std::int64_t d : t.shape) {
      count *= static_cast<std::uint64_t>(d);
      shape.push_back(JsonValue(d));
    }
    // The product of the dimensions must equal the value count. A shape of [2, 3] needs exactly 6
    // values, and an empty shape gives a count of 1.
    if (count != t.values.size()) {
      throw EmbeddingError("tensor " + t.name + ": " + std::to_string(t.values.size()) +
                           " values for " + std::to_string(count) + " elements");
    }
    // Four bytes per float32. A second tensor of shape [2, 3] after a first of 10 values gets
    // offsets [40, 64].
    const std::uint64_t bytes = count * 4;
    JsonValue entry = JsonValue::object();
    entry.set("dtype", JsonValue("F32"));
    entry.set("shape", std::move(shape));
    entry.set("data_offsets",
              JsonValue::array({JsonValue(static_cast<std::int64_t>(offset)),
                                JsonValue(static_cast<std::int64_t>(offset + bytes))}));
    header.set(t.name, std::move(entry));
    offset += bytes;
  }
  std::string text = to_json_text(header);
  // The outer % 8 turns a needed 8 into 0. A 61-byte header gets 3 spaces and becomes 64, and a
  // 64-byte one gets none.
  text.append((8 - text.size() % 8) % 8, ' ');
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  unsigned char length[8];
  // The length is written least significant byte first.
  for (int i = 0; i < 8; ++i) {
    length[i] =
        static_cast<unsigned char>((static_cast<std::uint64_t>(text.size()) >> (8 * i)) & 0xFF);
  }
  out.write(reinterpret_cast<const char*>(length), 8);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  for (const NamedTensor& t : tensors) {
    out.write(reinterpret_cast<const char*>(t.values.data()),
              static_cast<std::streamsize>(t.values.size() * 4));
  }
  // Closing first flushes the buffered bytes. A failed open, write or flush all leave the stream
  // failed, so the one check below catches each of them.
  out.close();
  if (!out) {
    throw EmbeddingError("cannot write " + path.string());
  }
}

}  // namespace lorvane::enrich::embedding
