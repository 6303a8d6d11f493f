/*
 * Pulls image bytes out of a Base64 data URL. `image_bytes_from_url` checks the URL's form and
 * passes the part after the first comma to `decode_base64`. That function checks length, padding
 * and characters against a 256-entry lookup table and packs six bits per character into bytes.
 */
#include "tools/stand_in_station/data_url.hpp"

#include <array>
#include <cstdint>

#include "tools/stand_in_station/request_error.hpp"
#include "worker/common/text.hpp"

namespace lorvane::standin {

namespace {

constexpr std::int8_t k_invalid = -1;

std::array<std::int8_t, 256> decoding_table() {
  std::array<std::int8_t, 256> table{};
  // Every byte outside the alphabet stays invalid, so one table lookup both decodes and validates
  // a character.
  table.fill(k_invalid);
  constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return table;
}

}  // namespace

std::string decode_base64(std::string_view text) {
  static const std::array<std::int8_t, 256> table = decoding_table();
  if (text.size() % 4 != 0) {
    throw RequestError("image data is not valid Base64: its length is not a multiple of 4");
  }
  std::size_t padding = 0;
  // At most two trailing "=" are treated as padding; any other "=" reaches the table as an invalid
  // character.
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') {
    ++padding;
  }
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int bit_count = 0;
  // Empty text passes the length check and yields no bytes.
  for (std::size_t i = 0; i < text.size() - padding; ++i) {
    const std::int8_t value = table[static_cast<unsigned char>(text[i])];
    if (value == k_invalid) {
      throw RequestError("image data is not valid Base64: unexpected character at offset " +
                         std::to_string(i));
    }
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bit_count += 6;
    // Each character adds six bits, and a byte is emitted once eight are held. Four characters
    // give three bytes; two characters before "==" give one byte, and the four leftover bits are
    // dropped.
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
    }
  }
  return bytes;
}

std::string image_bytes_from_url(std::string_view url) {
  if (starts_with(url, "http://") || starts_with(url, "https://")) {
    throw RequestError(
        "the stand-in station does not fetch images from URLs; send the image as a data URL");
  }
  if (!starts_with(url, "data:")) {
    throw RequestError("image_url is not a data URL");
  }
  const std::size_t comma = url.find(',');
  // Only the part before the first comma must end in ";base64", as in data:image/png;base64,....
  if (comma == std::string_view::npos || !ends_with(url.substr(0, comma), ";base64")) {
    throw RequestError("image_url is not a Base64 data URL");
  }
  return decode_base64(url.substr(comma + 1));
}

}  // namespace lorvane::standin
