/*
 * Encodes captured RGBA pixels in memory, as a JPEG data URL through libjpeg or as PNG bytes
 * through libpng's simplified API. Both encoders first check that the image holds pixels, since
 * the libraries read the buffer by width and height alone. libjpeg reports errors by a callback
 * that must not return, so the JPEG path leaves it with longjmp and keeps C++ objects out of the
 * function jumped through.
 */
#include "commands/capture_encoding.h"

#include <fmt/format.h>
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

#include "core/base64.h"

namespace pelu::commands::capture {
namespace {

constexpr int kJpegQuality = 75;

// `manager` must stay the first member: libjpeg hands back only a pointer to it, and on_jpeg_error
// casts that to the whole struct.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which ends the process. The message is formatted before the
// jump, because the compressor is destroyed after it.
void on_jpeg_error(j_common_ptr info) {
  auto* errors = reinterpret_cast<JpegErrors*>(info->err);
  (*info->err->format_message)(info, errors->message);
  std::longjmp(errors->jump, 1);
}

// Compresses into a buffer that libjpeg allocates; false with `errors.message`
// set on failure. Holds no C++ object with a destructor across the jumps.
bool compress_jpeg(const platform::CaptureImage& image, JpegErrors& errors, unsigned char** out,
                   unsigned long* out_size) {
  jpeg_compress_struct info;
  info.err = jpeg_std_error(&errors.manager);
  // Set after jpeg_std_error, which fills in the whole manager and would overwrite it.
  errors.manager.error_exit = on_jpeg_error;
  errors.message[0] = '\0';
  // Must come before jpeg_create_compress, which can already report an error and needs a valid
  // place to jump to.
  if (setjmp(errors.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, out, out_size);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 4;
  info.in_color_space = JCS_EXT_RGBA;  // the alpha byte is skipped
  // Needs in_color_space to be set and resets the other parameters, so quality and sampling have
  // to follow it.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, kJpegQuality, TRUE);
  // The defaults sample luminance at 2x2 and so halve the chrominance; equal factors of 1 keep all
  // components at full resolution.
  for (int c = 0; c < info.num_components; ++c) {
    info.comp_info[c].h_samp_factor = 1;
    info.comp_info[c].v_samp_factor = 1;
  }
  jpeg_start_compress(&info, TRUE);
  // Computed as size_t so that row offsets do not wrap at 32 bits: with a width of 20000, row
  // 59999 starts at byte 4799920000.
  const std::size_t stride = std::size_t{image.width} * 4;
  // jpeg_write_scanlines advances next_scanline itself, which is what ends the loop. The
  // const_cast only satisfies its signature; the row is read, not changed.
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(image.pixels.data() + info.next_scanline * stride);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

bool holds_pixels(const platform::CaptureImage& image) {
  return image.width > 0 && image.height > 0 && ocr::covers_all_pixels(image);
}

}  // namespace

Result<std::string> encode_capture_jpeg(const platform::CaptureImage& image) {
  if (!holds_pixels(image)) return Err{"JPEG encode failed: the image holds no pixels"};
  if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION) {
    return Err{fmt::format("JPEG encode failed: Maximum supported image dimension is {} pixels", JPEG_MAX_DIMENSION)};
  }
  JpegErrors errors;
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  const bool done = compress_jpeg(image, errors, &bytes, &size);
  if (!done) {
    std::free(bytes);
    return Err{fmt::format("JPEG encode failed: {}", errors.message)};
  }
  std::string url = "data:image/jpeg;base64," + base64_encode({bytes, static_cast<std::size_t>(size)});
  std::free(bytes);
  return url;
}

Result<std::vector<std::uint8_t>> encode_capture_png(const platform::CaptureImage& image) {
  if (!holds_pixels(image)) return Err{"PNG encode failed: the image holds no pixels"};
  png_image png;
  // libpng requires the unused fields, its `opaque` pointer among them, to be zero before the
  // first call.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // Finds the encoded size by a first pass without a buffer. A row stride of 0 means tightly
  // packed rows, top row first.
  if (!png_image_write_get_memory_size(png, size, 0, image.pixels.data(), 0, nullptr)) {
    std::string message = png.message;
    png_image_free(&png);
    return Err{fmt::format("PNG encode failed: {}", message)};
  }
  std::vector<std::uint8_t> bytes(size);
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    std::string message = png.message;
    png_image_free(&png);
    return Err{fmt::format("PNG encode failed: {}", message)};
  }
  // The write call sets `size` to the bytes it really wrote, so the vector is trimmed to match.
  bytes.resize(size);
  return bytes;
}

}  // namespace pelu::commands::capture
