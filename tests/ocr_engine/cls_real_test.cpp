// The direction classifier on the real models, on rendered pages.
#include <gtest/gtest.h>

#include "ocr_engine/cls.h"
#include "ocr_engine/image_ops.h"
#include "ocr_engine/ocr.h"
#include "ocr_engine/pipeline.h"
#include "ocr_engine/support/images.h"
#include "ocr_engine/support/real_engine_test.h"
#include "ocr_engine/support/render.h"
#include "ocr_engine/test_support.h"

namespace ocr_engine {
namespace {

class RealCls : public testing::RealEngineTest {
 protected:
  // The run's stages over the engine's sessions.
  PipelineStages pipeline_of(const OcrCancelToken& token) {
    det_ = detect_settings(*engine_), cls_ = cls_settings(*engine_->cls), rec_ = rec_settings(*engine_->rec);
    auto model = [&token](const OnnxSession& session) {
      return [&session, &token](const F32Array& in) { return run_onnx_inference(session, in, token); };
    };
    return PipelineStages{engine_->config.text_score, &det_, model(engine_->det->session), &cls_,
                          model(engine_->cls->session), &rec_, model(engine_->rec->session)};
  }
  // Detection, classification and recognition of one image, step by step.
  struct Read {
    size_t crops = 0, turned = 0;
    std::string text;  // every crop's reading joined, without spaces
  };
  Read read(const RgbImage& image) {
    OcrCancelToken token;
    const PipelineStages stages = pipeline_of(token);
    auto found = detect_text(*stages.det, stages.det_model, image, true, token);
    EXPECT_TRUE(found.ok());
    if (!found.ok()) return {};
    std::vector<TextCrop> crops = found.value().crops;
    Read r;
    r.crops = crops.size();
    EXPECT_TRUE(classify_text_direction(*stages.cls, stages.cls_model, crops, token).ok());
    for (size_t i = 0; i < crops.size(); ++i) r.turned += crops[i].pixels != found.value().crops[i].pixels;
    auto recognized = recognize_text(*stages.rec, stages.rec_model, crops, token);
    EXPECT_TRUE(recognized.ok());
    if (recognized.ok()) {
      for (const RecognitionResult& line : recognized.value().results) r.text += line.text;
    }
    std::erase(r.text, ' ');
    return r;
  }
  DetectSettings det_;
  ClsSettings cls_;
  RecSettings rec_;
};

std::string joined_without_spaces(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l;
  std::erase(all, ' ');
  return all;
}

// A plain A4 page of 14 px text in 870 px lines: no upright line is turned,
// so the run with the classifier reads every line exactly as the run without
// it; the same page upside down has every line turned.
TEST_F(RealCls, DensePageOfLongLines) {
  const testing::Page page = testing::text_page(1240, 1754, 14, 110, 120, 26, 870, 61);
  const Read upright = read(page.image);
  EXPECT_EQ(upright.crops, page.lines.size());
  EXPECT_EQ(upright.turned, 0u);
  EXPECT_LE(testing::char_error_rate(joined_without_spaces(page.lines), upright.text), 0.01);
  const Read down = read(rotate_180(page.image));
  EXPECT_EQ(down.crops, page.lines.size());
  EXPECT_EQ(down.turned, page.lines.size());
}

// Upside-down lines from one word to a full line, at three text sizes: every
// crop is turned, short ones shown whole and long ones through their windows,
// and the lines are read.
TEST_F(RealCls, UpsideDownLinesOfEveryLength) {
  const std::string sentence =
      "Local recognition runs detection direction and recognition models one after another on every captured "
      "image and the lines are grouped into paragraphs";
  for (int size : {14, 20, 32}) {
    RgbImage img = testing::solid_image(1240, 1754, 255, 255, 255);
    std::vector<std::string> lines;  // every prefix that fits the page's width
    for (size_t end = sentence.find(' '); end != std::string::npos; end = sentence.find(' ', end + 1)) {
      if (testing::text_advance(sentence.substr(0, end), size) > 1160) break;
      lines.push_back(sentence.substr(0, end));
    }
    for (size_t row = 0; row < lines.size(); ++row) {
      testing::draw_text(img, lines[row], 40, 60 + static_cast<int>(row) * size * 2, {size, 0, 0, 0, true});
    }
    // Each line is turned within its own place, so the rows still come top to bottom.
    const Read r = read(img);
    EXPECT_EQ(r.crops, lines.size()) << "size " << size;
    EXPECT_EQ(r.turned, lines.size()) << "size " << size;
    EXPECT_LE(testing::char_error_rate(joined_without_spaces(lines), r.text), 0.02) << "size " << size << ": " << r.text;
  }
}

}  // namespace
}  // namespace ocr_engine
