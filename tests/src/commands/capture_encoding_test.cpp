/*
 * Checks the two picture encoders by decoding what they return with independent code. One small
 * generated picture feeds both format tests: the JPEG goes through libjpeg, which exposes its
 * header, tables and pixels, and the PNG through the support decoder after a look at its raw
 * header bytes. JPEG colours may drift within a bound, PNG pixels may not differ at all. The last
 * test covers input that has to come back as an error text.
 */
#include "commands/capture_encoding.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "support/capture_test_app.h"

namespace pelu::commands::capture {
namespace {

// A 40 x 24 picture: a colour gradient with a sharp red and blue edge, so that
// chroma subsampling would show.
platform::CaptureImage test_picture() {
  platform::CaptureImage image{40, 24, {}};
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const bool red = (x / 2) % 2 == 0;
      // Pixels are four bytes in RGBA order. Green reaches 230 in the last row and so fits its
      // byte; alpha is the column number, so a lost or swapped alpha shows up in the PNG
      // comparison.
      image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(red ? 230 : 20), static_cast<std::uint8_t>(y * 10),
                                               static_cast<std::uint8_t>(red ? 20 : 230), static_cast<std::uint8_t>(x)});
    }
  }
  return image;
}

TEST(CaptureEncoding, JpegIsABaselineDataUrlOfQuality75WithFullChroma) {
  const auto image = test_picture();
  auto url = encode_capture_jpeg(image);
  ASSERT_TRUE(url.ok()) << url.error();
  const std::string prefix = "data:image/jpeg;base64,";
  ASSERT_EQ(url->rfind(prefix + "/9j/", 0), 0u);
  const auto jpeg = testing::decode_base64(url->substr(prefix.size()));

  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  // libjpeg reads from this buffer without copying it, so the decoded bytes must outlive the
  // decompression.
  jpeg_mem_src(&info, jpeg.data(), jpeg.size());
  ASSERT_EQ(jpeg_read_header(&info, TRUE), JPEG_HEADER_OK);
  EXPECT_FALSE(info.progressive_mode);
  EXPECT_FALSE(info.arith_code);
  EXPECT_EQ(info.image_width, 40u);
  EXPECT_EQ(info.image_height, 24u);
  ASSERT_EQ(info.num_components, 3);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(info.comp_info[c].h_samp_factor, 1) << c;
    EXPECT_EQ(info.comp_info[c].v_samp_factor, 1) << c;
  }
  // The standard tables at 50 %: luminance 16 -> 8, 11 -> 6; chrominance 17 -> 9.
  ASSERT_NE(info.quant_tbl_ptrs[0], nullptr);
  ASSERT_NE(info.quant_tbl_ptrs[1], nullptr);
  // Quality 75 scales by 200 - 2 * 75 = 50 percent with rounding: (11 * 50 + 50) / 100 = 6 and (17
  // * 50 + 50) / 100 = 9.
  EXPECT_EQ(info.quant_tbl_ptrs[0]->quantval[0], 8);
  EXPECT_EQ(info.quant_tbl_ptrs[0]->quantval[1], 6);
  EXPECT_EQ(info.quant_tbl_ptrs[1]->quantval[0], 9);

  // The colours survive: the red and blue stripes stay apart.
  info.out_color_space = JCS_RGB;
  // The output colour space counts only if set after the header is read, which fills in a default,
  // and before this call.
  jpeg_start_decompress(&info);
  std::vector<std::uint8_t> rgb(40 * 24 * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = rgb.data() + info.output_scanline * 40 * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  int worst = 0;
  for (std::size_t p = 0; p < 40 * 24; ++p) {
    for (int c = 0; c < 3; ++c) {
      // Decoded pixels take three bytes and source pixels four, so alpha is left out.
      worst = std::max(worst, std::abs(int(rgb[p * 3 + c]) - int(image.pixels[p * 4 + c])));
    }
  }
  EXPECT_LT(worst, 60);  // with 4:2:0 the 2-pixel stripes blur (75 off)
}

TEST(CaptureEncoding, PngIsLosslessRgbaAtFullSize) {
  const auto image = test_picture();
  auto png = encode_capture_png(image);
  ASSERT_TRUE(png.ok()) << png.error();
  // Guards the reads at 24 and 25, which follow the signature (8), chunk length and type (8),
  // width and height (8).
  ASSERT_GT(png->size(), 26u);
  EXPECT_EQ(std::memcmp(png->data(), "\x89PNG\r\n\x1a\n", 8), 0);
  EXPECT_EQ((*png)[24], 8);  // bit depth
  EXPECT_EQ((*png)[25], 6);  // colour type RGBA

  const auto read = testing::decode_png(*png);
  EXPECT_EQ(read.width, 40u);
  EXPECT_EQ(read.height, 24u);
  EXPECT_EQ(read.pixels, image.pixels);
}

TEST(CaptureEncoding, ImagesWithoutTheirPixelsAreRefused) {
  // 4 x 4 pixels need 64 bytes, so 63 is one short.
  platform::CaptureImage short_image{4, 4, std::vector<std::uint8_t>(63)};
  EXPECT_EQ(encode_capture_jpeg(short_image).error(), "JPEG encode failed: the image holds no pixels");
  EXPECT_EQ(encode_capture_png(short_image).error(), "PNG encode failed: the image holds no pixels");
  // This buffer is complete, so the refusal comes from the JPEG size limit and not from the pixel
  // check.
  platform::CaptureImage too_wide{70000, 1, std::vector<std::uint8_t>(70000 * 4)};
  EXPECT_EQ(encode_capture_jpeg(too_wide).error(),
            "JPEG encode failed: Maximum supported image dimension is 65500 pixels");
}

}  // namespace
}  // namespace pelu::commands::capture
