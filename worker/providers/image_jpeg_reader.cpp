/*
 * Decodes a JPEG held in memory with libjpeg into rows of 4-byte pixels that are handed to a
 * RowSink. The constructor reads the header and checks the size limits, decode_at_least can then
 * choose a reduced scale, and read_rows starts decompression and streams every row. Decoder owns
 * libjpeg's state, and each libjpeg call runs inside its own setjmp frame.
 */
#include "worker/providers/image_jpeg_reader.hpp"

#include <string>
#include <vector>

#include "worker/providers/image_jpeg_errors.hpp"

namespace lorvane {

struct JpegReader::Decoder {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  // jpeg_destroy_decompress runs only after jpeg_create_decompress has run.
  bool created = false;
  bool scaled = false;  // output_width and output_height are set
  std::vector<JSAMPLE> rows;
  std::vector<JSAMPROW> row_pointers;

  // The error manager is installed before any libjpeg call, so every failure jumps back rather
  // than ending the process.
  Decoder() { info.err = use_jpeg_errors(errors, JpegWarnings::fail_when_data_ends_early); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder() {
    if (created) {
      jpeg_destroy_decompress(&info);
    }
  }

  // errors.message holds the text that the error exit wrote just before its longjmp.
  [[noreturn]] void fail(const char* context) const {
    throw ImageError(std::string(context) + ": " + errors.message);
  }
};

namespace {

// Each libjpeg call runs in one of these small frames: libjpeg leaves a
// failing call by longjmp back to the setjmp here, so nothing in them may
// need a destructor. Each returns false on failure.

bool read_header(JpegReader::Decoder& d, std::string_view bytes) {
  if (setjmp(d.errors.jump) != 0) {
    return false;
  }
  jpeg_create_decompress(&d.info);
  d.created = true;
  // jpeg_mem_src reads the caller's buffer in place, so the bytes must stay alive while the reader
  // decodes.
  jpeg_mem_src(&d.info, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&d.info, TRUE);
  return true;
}

bool start_decompress(JpegReader::Decoder& d) {
  if (setjmp(d.errors.jump) != 0) {
    return false;
  }
  // Each pixel comes out as R, G and B followed by one padding byte.
  d.info.out_color_space = JCS_EXT_RGBX;
  jpeg_start_decompress(&d.info);
  return true;
}

bool calc_output_dimensions(JpegReader::Decoder& d, unsigned int scale_num) {
  if (setjmp(d.errors.jump) != 0) {
    return false;
  }
  d.info.scale_num = scale_num;
  // The scale is num/8, ranging from one eighth up to full size.
  d.info.scale_denom = 8;
  jpeg_calc_output_dimensions(&d.info);
  return true;
}

bool read_scanlines(JpegReader::Decoder& d, JDIMENSION wanted, JDIMENSION* got) {
  if (setjmp(d.errors.jump) != 0) {
    return false;
  }
  *got = jpeg_read_scanlines(&d.info, d.row_pointers.data(), wanted);
  return true;
}

}  // namespace

bool looks_like_jpeg(std::string_view file_bytes) {
  return file_bytes.size() >= 2 && static_cast<unsigned char>(file_bytes[0]) == 0xFF &&
         static_cast<unsigned char>(file_bytes[1]) == 0xD8;
}

JpegReader::JpegReader(std::string_view file_bytes) : m_decoder(std::make_unique<Decoder>()) {
  if (!read_header(*m_decoder, file_bytes)) {
    m_decoder->fail("cannot decode JPEG");
  }
  check_image_limits(m_decoder->info.image_width, m_decoder->info.image_height);
}

JpegReader::~JpegReader() = default;

ImageSize JpegReader::size() const {
  if (m_decoder->scaled) {
    return {m_decoder->info.output_width, m_decoder->info.output_height};
  }
  return {m_decoder->info.image_width, m_decoder->info.image_height};
}

void JpegReader::decode_at_least(ImageSize wanted) {
  Decoder& d = *m_decoder;
  // The loop tries the smallest scale first and keeps the first one that covers the wanted size.
  // For example, a 4000x3000 image with 600x400 wanted gives 500x375 at 1/8, which is too small,
  // and 1000x750 at 2/8, which is chosen.
  for (unsigned int num = 1; num <= 8; ++num) {
    if (!calc_output_dimensions(d, num)) {
      d.fail("cannot decode JPEG");
    }
    if (num == 8 || (std::int64_t{d.info.output_width} >= wanted.width &&
                     std::int64_t{d.info.output_height} >= wanted.height)) {
      break;
    }
  }
  // From now on, size() reports the scaled output dimensions.
  d.scaled = true;
}

bool JpegReader::decodes_itself() const {
  // Returns true only for grayscale with one component, or YCbCr or RGB with three; any other
  // colour space or component count gives false.
  switch (m_decoder->info.jpeg_color_space) {
    case JCS_GRAYSCALE:
      return m_decoder->info.num_components == 1;
    case JCS_YCbCr:
    case JCS_RGB:
      return m_decoder->info.num_components == 3;
    default:
      return false;
  }
}

void JpegReader::read_rows(RowSink& sink) {
  Decoder& d = *m_decoder;
  if (!start_decompress(d)) {
    d.fail("cannot decode JPEG");
  }
  const std::size_t row_bytes = std::size_t{d.info.output_width} * k_pixel_step;
  // As many rows as the decoder makes in one step (at least one).
  const JDIMENSION batch = d.info.rec_outbuf_height > 0 ? d.info.rec_outbuf_height : 1;
  d.rows.resize(row_bytes * batch);
  d.row_pointers.resize(batch);
  for (JDIMENSION i = 0; i < batch; ++i) {
    d.row_pointers[i] = d.rows.data() + i * row_bytes;
  }
  while (d.info.output_scanline < d.info.output_height) {
    JDIMENSION got = 0;
    if (!read_scanlines(d, batch, &got)) {
      d.fail("cannot decode JPEG");
    }
    // The guard stops the loop, which would otherwise repeat without advancing output_scanline.
    if (got == 0) {
      throw ImageError("cannot decode JPEG: no rows");
    }
    for (JDIMENSION i = 0; i < got; ++i) {
      // The next batch overwrites these rows, so a pointer's content is valid only until add_row
      // returns.
      sink.add_row(d.row_pointers[i]);
    }
  }
  // The rest of the file (normally just its end marker) is not read: the
  // image is complete.
}

}  // namespace lorvane
