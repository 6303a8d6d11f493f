/*
 * Keeps libjpeg's compressor inside Encoder and runs each libjpeg call in a small setjmp frame
 * that reports failure as false; the public methods turn that into ImageError through
 * Encoder::fail. The constructor checks quality, size and pixel step before any libjpeg call, then
 * starts the compressor. add_row feeds one scanline at a time. finish checks the row count,
 * completes the stream and copies libjpeg's in-memory output into a string; the buffer itself is
 * freed by the Encoder destructor.
 */
#include "worker/providers/image_jpeg_writer.hpp"

#include <cstdlib>

#include "worker/providers/image_jpeg_errors.hpp"

namespace lorvane {

namespace {

constexpr std::int64_t k_min_quality = 1;
constexpr std::int64_t k_max_quality = 100;
// From this quality up colour is not subsampled.
constexpr int k_full_chroma_quality = 90;

}  // namespace

struct JpegWriter::Encoder {
  jpeg_compress_struct info{};
  JpegErrors errors{};
  // Set only after jpeg_create_compress has run, so the destructor destroys a compressor only when
  // one was created.
  bool created = false;
  unsigned char* output = nullptr;  // malloc'd by libjpeg's memory destination
  unsigned long output_size = 0;

  Encoder() { info.err = use_jpeg_errors(errors, JpegWarnings::ignore); }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
  ~Encoder() {
    if (created) {
      jpeg_destroy_compress(&info);
    }
    std::free(output);
  }

  [[noreturn]] void fail() const {
    throw ImageError(std::string("cannot encode JPEG: ") + errors.message);
  }
};

namespace {

// Each libjpeg call runs in one of these small frames: libjpeg leaves a
// failing call by longjmp back to the setjmp here, so nothing in them may
// need a destructor. Each returns false on failure.

bool start_compress(JpegWriter::Encoder& e, ImageSize size, int quality, int pixel_step) {
  // A nonzero return means a libjpeg call below failed and jumped back here, possibly after
  // `created` was already set.
  if (setjmp(e.errors.jump) != 0) {
    return false;
  }
  jpeg_create_compress(&e.info);
  e.created = true;
  jpeg_mem_dest(&e.info, &e.output, &e.output_size);
  e.info.image_width = static_cast<JDIMENSION>(size.width);
  e.info.image_height = static_cast<JDIMENSION>(size.height);
  e.info.input_components = pixel_step;
  // Four-byte pixels are read as RGB plus an ignored byte (libjpeg-turbo's extended colour space);
  // three-byte ones are read as plain RGB.
  e.info.in_color_space = pixel_step == 4 ? JCS_EXT_RGBX : JCS_RGB;
  jpeg_set_defaults(&e.info);
  jpeg_set_quality(&e.info, quality, TRUE);
  // jpeg_set_defaults samples luma at 2x2 (4:2:0); setting every component to 1x1 keeps colour
  // whole. So quality 90 gives 4:4:4 and quality 89 gives 4:2:0.
  if (quality >= k_full_chroma_quality) {
    for (int c = 0; c < e.info.num_components; ++c) {
      e.info.comp_info[c].h_samp_factor = 1;
      e.info.comp_info[c].v_samp_factor = 1;
    }
  }
  e.info.optimize_coding = TRUE;
  jpeg_start_compress(&e.info, TRUE);
  return true;
}

bool write_scanline(JpegWriter::Encoder& e, const std::uint8_t* row) {
  if (setjmp(e.errors.jump) != 0) {
    return false;
  }
  JSAMPROW rows[1] = {const_cast<JSAMPROW>(row)};
  jpeg_write_scanlines(&e.info, rows, 1);
  return true;
}

bool finish_compress(JpegWriter::Encoder& e) {
  if (setjmp(e.errors.jump) != 0) {
    return false;
  }
  jpeg_finish_compress(&e.info);
  return true;
}

}  // namespace

void check_jpeg_quality(std::int64_t quality) {
  if (quality < k_min_quality || quality > k_max_quality) {
    throw ImageError("JPEG quality out of range: " + std::to_string(quality));
  }
}

JpegWriter::JpegWriter(ImageSize size, std::int64_t quality, int pixel_step)
    : m_encoder(std::make_unique<Encoder>()) {
  check_jpeg_quality(quality);
  if (size.width < 1 || size.height < 1 || size.width > JPEG_MAX_DIMENSION ||
      size.height > JPEG_MAX_DIMENSION || (pixel_step != 3 && pixel_step != 4)) {
    throw ImageError("cannot encode JPEG: bad size " + std::to_string(size.width) + "x" +
                     std::to_string(size.height));
  }
  if (!start_compress(*m_encoder, size, static_cast<int>(quality), pixel_step)) {
    m_encoder->fail();
  }
}

JpegWriter::~JpegWriter() = default;

void JpegWriter::add_row(const std::uint8_t* row) {
  // next_scanline counts the rows already written, so a row past image_height is refused before
  // libjpeg sees it.
  if (m_encoder->info.next_scanline >= m_encoder->info.image_height) {
    throw ImageError("cannot encode JPEG: too many rows");
  }
  if (!write_scanline(*m_encoder, row)) {
    m_encoder->fail();
  }
}

std::string JpegWriter::finish() {
  Encoder& e = *m_encoder;
  // finish_compress needs every scanline, so a short image is refused here rather than inside
  // libjpeg.
  if (e.info.next_scanline != e.info.image_height) {
    throw ImageError("cannot encode JPEG: rows missing");
  }
  if (!finish_compress(e)) {
    e.fail();
  }
  // The bytes are copied out; the buffer stays owned by Encoder and is freed with it.
  return std::string(reinterpret_cast<const char*>(e.output), e.output_size);
}

}  // namespace lorvane
