/*
 * Opens a safetensors file, parses and checks its JSON header once in the constructor, then reads
 * single tensors as float on demand. The constructor records each tensor's dtype, shape and byte
 * range relative to the data section, refusing any entry whose range runs past the file or whose
 * size disagrees with its shape and dtype; later reads rely on that table. locate and the
 * two-argument read_f32 add a shape and dtype check before reading, and F16 and BF16 data are
 * widened to float through one open stream.
 */
#include "worker/enrich/embedding/safetensors_reader.hpp"

#include <bit>
#include <cstring>
#include <limits>
#include <system_error>

#include "worker/common/json_reader.hpp"
#include "worker/enrich/embedding/embedding_error.hpp"

namespace lorvane::enrich::embedding {

// Tensor bytes go straight into float and uint16 buffers with no byte swapping, which is right
// only on a little-endian host.
static_assert(std::endian::native == std::endian::little,
              "tensor data is little-endian and copied as is");

namespace {

// The header may not be larger than this (the format's own limit).
constexpr std::uint64_t k_max_header_bytes = 100u * 1024u * 1024u;

// Bytes per element of the dtypes the format defines; 0 for unknown ones.
std::uint64_t dtype_size(std::string_view dtype) {
  if (dtype == "F64" || dtype == "I64" || dtype == "U64") {
    return 8;
  }
  if (dtype == "F32" || dtype == "I32" || dtype == "U32") {
    return 4;
  }
  if (dtype == "F16" || dtype == "BF16" || dtype == "I16" || dtype == "U16") {
    return 2;
  }
  if (dtype == "I8" || dtype == "U8" || dtype == "BOOL" || dtype == "F8_E4M3" ||
      dtype == "F8_E5M2") {
    return 1;
  }
  // A 0 lets the constructor accept an unknown dtype without a size check; reading it as float
  // still fails later.
  return 0;
}

}  // namespace

// Rebuilds the IEEE bits: the sign moves from bit 15 to bit 31, the 10-bit mantissa shifts up 13
// places, and the exponent is rebiased from 15 to 127, hence 112.
float half_to_float(std::uint16_t h) {
  const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
  const std::uint32_t exponent = (h >> 10) & 0x1Fu;
  std::uint32_t mantissa = h & 0x3FFu;
  std::uint32_t bits = 0;
  // An all-ones exponent stays infinity or NaN, keeping the mantissa.
  if (exponent == 0x1Fu) {
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else if (exponent != 0) {
    bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
  } else if (mantissa != 0) {
    // Subnormal half: normalise it for float.
    std::uint32_t e = 113;
    // Shifts the mantissa until its implicit bit 0x400 appears, lowering the exponent once per
    // shift; 0x0001 needs ten shifts, leaving e at 103, which is 2^-24.
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --e;
    }
    bits = sign | (e << 23) | ((mantissa & 0x3FFu) << 13);
  } else {
    bits = sign;
  }
  return std::bit_cast<float>(bits);
}

float bfloat_to_float(std::uint16_t b) {
  // bfloat16 is the upper half of a float, so a 16-bit shift is the whole conversion.
  return std::bit_cast<float>(static_cast<std::uint32_t>(b) << 16);
}

namespace {

std::uint64_t checked_product(const std::vector<std::int64_t>& shape, std::uint64_t element,
                              bool& overflow) {
  std::uint64_t total = element;
  for (std::int64_t dim : shape) {
    const auto d = static_cast<std::uint64_t>(dim);
    // Checks before multiplying so a byte count beyond 64 bits is reported rather than wrapping; a
    // zero dimension skips the check and makes the total 0.
    if (d != 0 && total > std::numeric_limits<std::uint64_t>::max() / d) {
      overflow = true;
      return 0;
    }
    total *= d;
  }
  return total;
}

std::uint64_t offset_value(const JsonValue& v) {
  if (!v.is_integer() || v.is_big_integer() || v.as_int() < 0) {
    // Thrown as invalid_argument so the constructor can turn shape and offset failures into one
    // message naming the tensor.
    throw std::invalid_argument("offset");
  }
  return static_cast<std::uint64_t>(v.as_int());
}

}  // namespace

std::string shape_text(const std::vector<std::int64_t>& shape) {
  std::string out = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) {
      out += ", ";
    }
    out += std::to_string(shape[i]);
  }
  return out + "]";
}

SafetensorsReader::SafetensorsReader(const std::filesystem::path& path) : m_path(path) {
  const std::string where = path.string();
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw EmbeddingError("missing file: " + where);
  }
  const std::uint64_t file_size = std::filesystem::file_size(path, ec);
  if (ec) {
    throw EmbeddingError("cannot read " + where + ": " + ec.message());
  }
  m_in.open(path, std::ios::binary);
  if (!m_in) {
    throw EmbeddingError("cannot open " + where);
  }
  if (file_size < 8) {
    throw EmbeddingError("truncated safetensors file " + where + ": " + std::to_string(file_size) +
                         " bytes, no header");
  }
  unsigned char length_bytes[8] = {};
  read_bytes(0, reinterpret_cast<char*>(length_bytes), 8);
  std::uint64_t header_size = 0;
  // The 8-byte length is little-endian, so bytes are folded from the last down: 10 01 00 00 00 00
  // 00 00 gives 0x0110, 272.
  for (int i = 7; i >= 0; --i) {
    header_size = (header_size << 8) | length_bytes[i];
  }
  // file_size is at least 8 here, so the subtraction cannot wrap; the 100 MiB cap stops a corrupt
  // length from allocating a huge string.
  if (header_size > k_max_header_bytes || header_size > file_size - 8) {
    throw EmbeddingError("truncated or corrupt safetensors file " + where + ": header of " +
                         std::to_string(header_size) + " bytes, file of " +
                         std::to_string(file_size) + " bytes");
  }
  std::string header(header_size, '\0');
  read_bytes(8, header.data(), header_size);
  // Tensor offsets in the header count from here, the first byte after the header.
  m_data_start = 8 + header_size;
  const std::uint64_t data_size = file_size - m_data_start;

  JsonValue doc;
  try {
    doc = parse_json(header);
  } catch (const JsonParseError& e) {
    throw EmbeddingError("corrupt safetensors header in " + where + ": " + e.what());
  }
  if (!doc.is_object()) {
    throw EmbeddingError("corrupt safetensors header in " + where + ": not an object");
  }
  for (const auto& [name, entry] : doc.as_object()) {
    // The __metadata__ entry describes no tensor and is skipped.
    if (name == "__metadata__") {
      continue;
    }
    const std::string bad = "corrupt safetensors header in " + where + ": tensor " + name;
    const JsonValue* dtype = entry.find("dtype");
    const JsonValue* shape = entry.find("shape");
    const JsonValue* offsets = entry.find("data_offsets");
    if (dtype == nullptr || !dtype->is_string() || shape == nullptr || !shape->is_array() ||
        offsets == nullptr || !offsets->is_array() || offsets->as_array().size() != 2) {
      throw EmbeddingError(bad + " lacks dtype, shape or data_offsets");
    }
    TensorInfo info;
    info.dtype = dtype->as_string();
    try {
      for (const JsonValue& d : shape->as_array()) {
        // Dimensions go through offset_value too, so a negative or fractional dimension is refused
        // like a bad offset.
        info.shape.push_back(static_cast<std::int64_t>(offset_value(d)));
      }
      info.begin = offset_value(offsets->as_array()[0]);
      info.end = offset_value(offsets->as_array()[1]);
    } catch (const std::invalid_argument&) {
      throw EmbeddingError(bad + " has a negative or non-integer shape or offset");
    }
    if (info.begin > info.end) {
      throw EmbeddingError(bad + " has data_offsets in the wrong order");
    }
    // data_size is what follows the header, so end is compared in the same data-relative terms.
    if (info.end > data_size) {
      throw EmbeddingError("truncated safetensors file " + where + ": tensor " + name +
                           " needs data up to byte " + std::to_string(m_data_start + info.end) +
                           ", the file has " + std::to_string(file_size));
    }
    const std::uint64_t element = dtype_size(info.dtype);
    if (element != 0) {
      bool overflow = false;
      const std::uint64_t expected = checked_product(info.shape, element, overflow);
      // Example: shape [2,3] of F16 needs 2*3*2 = 12 bytes, so data_offsets [0, 12] pass and [0,
      // 10] throw.
      if (overflow || expected != info.end - info.begin) {
        throw EmbeddingError(bad + " holds " + std::to_string(info.end - info.begin) +
                             " bytes, its shape " + shape_text(info.shape) + " of " + info.dtype +
                             " needs " + (overflow ? "more" : std::to_string(expected)));
      }
    }
    m_tensors.emplace(name, std::move(info));
  }
}

bool SafetensorsReader::contains(std::string_view name) const {
  return m_tensors.find(name) != m_tensors.end();
}

std::vector<std::string> SafetensorsReader::names() const {
  std::vector<std::string> out;
  for (const auto& entry : m_tensors) {
    out.push_back(entry.first);
  }
  return out;
}

const std::vector<std::int64_t>& SafetensorsReader::shape(std::string_view name) const {
  return info(name).shape;
}

const SafetensorsReader::TensorInfo& SafetensorsReader::info(std::string_view name) const {
  auto it = m_tensors.find(name);
  if (it == m_tensors.end()) {
    throw EmbeddingError("missing tensor " + std::string(name) + " in " + m_path.string());
  }
  return it->second;
}

// Validates through locate, whose Location is discarded, then reads by name alone.
std::vector<float> SafetensorsReader::read_f32(std::string_view name,
                                               const std::vector<std::int64_t>& expected) {
  (void)locate(name, expected);  // checks shape and dtype
  return read_f32(name);
}

SafetensorsReader::Location SafetensorsReader::locate(
    std::string_view name, const std::vector<std::int64_t>& expected) const {
  const TensorInfo& t = info(name);
  if (t.shape != expected) {
    throw EmbeddingError("tensor " + std::string(name) + " has shape " + shape_text(t.shape) +
                         ", expected " + shape_text(expected) + " (in " + m_path.string() + ")");
  }
  // Only these three are convertible by read_f32, so other dtypes fail here, after the shape
  // check.
  if (t.dtype != "F32" && t.dtype != "F16" && t.dtype != "BF16") {
    throw EmbeddingError("tensor " + std::string(name) + " has dtype " + t.dtype +
                         ", only F32, F16 and BF16 are read (in " + m_path.string() + ")");
  }
  // The Location holds absolute file offsets: the data start plus the header's begin.
  return Location{t.dtype, m_data_start + t.begin, t.end - t.begin};
}

std::vector<float> SafetensorsReader::read_f32(std::string_view name) {
  const TensorInfo& t = info(name);
  const std::uint64_t bytes = t.end - t.begin;
  if (t.dtype == "F32") {
    // The constructor's size check makes bytes a multiple of 4 for F32, so the division leaves
    // nothing behind.
    std::vector<float> out(bytes / 4);
    read_bytes(m_data_start + t.begin, reinterpret_cast<char*>(out.data()), bytes);
    return out;
  }
  if (t.dtype == "F16" || t.dtype == "BF16") {
    std::vector<std::uint16_t> raw(bytes / 2);
    read_bytes(m_data_start + t.begin, reinterpret_cast<char*>(raw.data()), bytes);
    std::vector<float> out(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      out[i] = t.dtype == "F16" ? half_to_float(raw[i]) : bfloat_to_float(raw[i]);
    }
    return out;
  }
  throw EmbeddingError("tensor " + std::string(name) + " has dtype " + t.dtype +
                       ", only F32, F16 and BF16 are read (in " + m_path.string() + ")");
}

void SafetensorsReader::read_bytes(std::uint64_t offset, char* out, std::uint64_t count) {
  // A previous failed read leaves failbit set, which would make seekg fail too, so the state is
  // cleared before every seek.
  m_in.clear();
  m_in.seekg(static_cast<std::streamoff>(offset));
  m_in.read(out, static_cast<std::streamsize>(count));
  // A short read means the file shrank after the constructor measured it.
  if (!m_in || static_cast<std::uint64_t>(m_in.gcount()) != count) {
    throw EmbeddingError("cannot read " + std::to_string(count) + " bytes at offset " +
                         std::to_string(offset) + " of " + m_path.string() +
                         " (file changed or truncated while loading)");
  }
}

}  // namespace lorvane::enrich::embedding
