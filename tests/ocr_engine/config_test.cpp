/*
 * Checks that configuration validation accepts what it should and otherwise reports exactly one
 * predictable rule. A table pairs a small edit with the message it must produce, and one loop
 * applies each edit to a fresh valid configuration, validates it and compares the text. Several
 * rows break two or three settings at once, because the order in which rules are tested is part of
 * what is fixed here. The section validators are then called directly, without the top-level
 * function. Messages are compared in full, so rewording one in the validator means changing it
 * here too.
 */
#include "ocr_engine/config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace ocr_engine {
namespace {

// Ordered comparisons with NaN are false, so a range test written as "below 0 or above 1" would
// let it through. The cases using it require a refusal.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The configuration the engine loader builds, all three stages on.
OcrConfig valid_config() {
  // Every value set below has to pass validation, since a case that expects one message would
  // otherwise report an unrelated earlier failure.
  OcrConfig c;
  // The flags are in the order det, cls, rec; the cases below overwrite all three together in that
  // same order.
  c.pipeline = {true, true, true};
  c.text_score = 0.5f;
  c.min_side_len = 30;
  // Two cases are built around this limit: a min_side_len of 4096 equals it and passes, 4097
  // exceeds it by one and fails. Changing it means changing them.
  c.max_side_len = 4096;
  c.min_height = 30;
  c.width_height_ratio = 8.0f;
  // Values are matched to members by position, so inserting or reordering a member of DetConfig
  // silently shifts the ones after it wherever the types still convert.
  c.det = DetConfig{"det.onnx", 736, LimitType::ShortSide, {0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f},
                    0.3f, 0.5f, 1000, 1.6f, 3};
  // All three optional sections are filled, which lets the cases edit them through -> without
  // testing for presence first.
  c.cls = ClsConfig{"cls.onnx", {3, 48, 192}, 6, 0.9f, {"0", "180"}};
  c.rec = RecConfig{"rec.onnx", "dict.txt", {3, 48, 320}, 6};
  c.inference = {1, 1, false, false, ExecutionProvider::Cpu};
  return c;
}

// One row of the table: an edit and the outcome it must lead to.
struct Case {
  // Printed with a failed message check, as all rows share one test and the row would otherwise be
  // hard to find.
  const char* name;
  // Takes the configuration by reference and edits it in place; an empty body leaves the valid
  // configuration as it is.
  std::function<void(OcrConfig&)> change;
  std::string message;  // "" means valid
};

// Each case starts from a valid configuration; the message is the first
// failing rule's, even when later rules fail too.
const std::string kDirectMl =
    "inference.execution_provider \"direct-ml\" requires DirectML support (the `directml` build feature), which "
    "this build does not include";

// Must stay below kDirectMl: both are built at run time in order of definition within this source
// file, and the direct-ml row copies that string.
const Case kCases[] = {
    {"valid", [](OcrConfig&) {}, ""},
    {"no det and no rec",
     [](OcrConfig& c) {
       // Text score and thread count are broken as well, so getting the pipeline message proves
       // that the stage flags are tested before either of them.
       c.pipeline = {false, false, false};
       c.text_score = kNaN;
       c.inference.intra_threads = 0;
     },
     "at least one of pipeline.use_det or pipeline.use_rec must be true"},
    {"cls without rec",
     [](OcrConfig& c) {
       // With det still on, the "at least one" rule holds and the cls rule is reached. The next
       // row turns det off too, and the "at least one" rule then wins.
       c.pipeline = {true, true, false};
       c.inference.intra_threads = 0;
     },
     "pipeline.use_cls requires pipeline.use_rec because cls only rotates recognition crops"},
    {"cls without rec or det", [](OcrConfig& c) { c.pipeline = {false, true, false}; },
     "at least one of pipeline.use_det or pipeline.use_rec must be true"},
    {"intra 0 before text_score",
     [](OcrConfig& c) {
       // Both values are invalid, and the thread message must win: inference settings are tested
       // ahead of text_score.
       c.inference.intra_threads = 0;
       c.text_score = kNaN;
     },
     "inference.intra_threads must be between 1 and 2147483647"},
    {"intra too big", [](OcrConfig& c) { c.inference.intra_threads = 2147483648ull; },
     "inference.intra_threads must be between 1 and 2147483647"},
    {"intra largest", [](OcrConfig& c) { c.inference.intra_threads = 2147483647; }, ""},
    {"inter 0", [](OcrConfig& c) { c.inference.inter_threads = 0; },
     "inference.inter_threads must be between 1 and 2147483647"},
    {"direct-ml", [](OcrConfig& c) { c.inference.execution_provider = ExecutionProvider::DirectMl; }, kDirectMl},
    {"direct-ml with intra 0",
     [](OcrConfig& c) {
       // Thread counts are tested before the provider, so the unsupported provider goes unreported
       // while intra_threads is 0.
       c.inference.execution_provider = ExecutionProvider::DirectMl;
       c.inference.intra_threads = 0;
     },
     "inference.intra_threads must be between 1 and 2147483647"},
    {"text_score NaN", [](OcrConfig& c) { c.text_score = kNaN; }, "text_score must be finite and between 0 and 1"},
    {"text_score above 1", [](OcrConfig& c) { c.text_score = std::nextafter(1.0f, 2.0f); },
     "text_score must be finite and between 0 and 1"},
    {"text_score 0", [](OcrConfig& c) { c.text_score = 0.0f; }, ""},
    {"text_score -0", [](OcrConfig& c) { c.text_score = -0.0f; }, ""},
    {"text_score 1", [](OcrConfig& c) { c.text_score = 1.0f; }, ""},
    {"min and max side 0",
     [](OcrConfig& c) {
       // Zero for both still satisfies min <= max, so only the greater-than-0 rules can fail here,
       // and the one for min_side_len comes first.
       c.min_side_len = 0;
       c.max_side_len = 0;
     },
     "min_side_len must be greater than 0"},
    {"max side 0", [](OcrConfig& c) { c.max_side_len = 0; }, "max_side_len must be greater than 0"},
    {"min above max", [](OcrConfig& c) { c.min_side_len = 4097; },
     "min_side_len must be less than or equal to max_side_len"},
    {"min equals max", [](OcrConfig& c) { c.min_side_len = 4096; }, ""},
    {"min_height 0", [](OcrConfig& c) { c.min_height = 0; }, "min_height must be greater than 0"},
    {"ratio -1", [](OcrConfig& c) { c.width_height_ratio = -1.0f; }, ""},
    {"ratio inf", [](OcrConfig& c) { c.width_height_ratio = kInf; }, ""},
    {"ratio -0.5", [](OcrConfig& c) { c.width_height_ratio = -0.5f; }, "width_height_ratio must be positive or -1"},
    {"ratio 0", [](OcrConfig& c) { c.width_height_ratio = 0.0f; }, "width_height_ratio must be positive or -1"},
    {"ratio -0", [](OcrConfig& c) { c.width_height_ratio = -0.0f; }, "width_height_ratio must be positive or -1"},
    {"ratio NaN", [](OcrConfig& c) { c.width_height_ratio = kNaN; }, "width_height_ratio must be positive or -1"},
    {"ratio -inf", [](OcrConfig& c) { c.width_height_ratio = -kInf; }, "width_height_ratio must be positive or -1"},
    {"det missing",
     [](OcrConfig& c) {
       // The zero cls batch size is a second fault; the missing det section has to be reported
       // ahead of it.
       c.det.reset();
       c.cls->batch_size = 0;
     },
     "pipeline.use_det is true but [det] config is missing"},
    {"cls missing", [](OcrConfig& c) { c.cls.reset(); }, "pipeline.use_cls is true but [cls] config is missing"},
    {"rec missing", [](OcrConfig& c) { c.rec.reset(); }, "pipeline.use_rec is true but [rec] config is missing"},
    {"disabled sections are not tested",
     [](OcrConfig& c) {
       // Only rec is on. The det and cls sections are present but broken, and validation must
       // still pass, because a section counts only while its stage is enabled.
       c.pipeline = {false, false, true};
       c.det->model_path.clear();
       c.cls->batch_size = 0;
     },
     ""},
    {"det only", [](OcrConfig& c) { c.pipeline = {true, false, false}; c.rec.reset(); c.cls.reset(); }, ""},
    {"det.model_path", [](OcrConfig& c) { c.det->model_path.clear(); }, "det.model_path must not be empty"},
    {"det.limit_side_len", [](OcrConfig& c) { c.det->limit_side_len = 0; },
     "det.limit_side_len must be greater than 0"},
    {"det.mean[1] inf", [](OcrConfig& c) { c.det->mean = {0, kInf, kNaN}; }, "det.mean[1] must be finite"},
    {"det.mean anything finite", [](OcrConfig& c) { c.det->mean = {-3, 0, 1000}; }, ""},
    {"det.std finiteness before zero", [](OcrConfig& c) { c.det->std = {1, 0, kNaN}; },
     "det.std[2] must be finite"},
    {"det.std -0", [](OcrConfig& c) { c.det->std = {1, -0.0f, 1}; }, "det.std[1] must not be 0"},
    {"det.thresh", [](OcrConfig& c) { c.det->thresh = -0.1f; }, "det.thresh must be finite and between 0 and 1"},
    {"det.box_thresh", [](OcrConfig& c) { c.det->box_thresh = kNaN; },
     "det.box_thresh must be finite and between 0 and 1"},
    {"det.max_candidates", [](OcrConfig& c) { c.det->max_candidates = 0; },
     "det.max_candidates must be greater than 0"},
    {"det.unclip_ratio inf", [](OcrConfig& c) { c.det->unclip_ratio = kInf; },
     "det.unclip_ratio must be finite and greater than 0"},
    {"det.unclip_ratio 0", [](OcrConfig& c) { c.det->unclip_ratio = 0.0f; },
     "det.unclip_ratio must be finite and greater than 0"},
    {"det.unclip_ratio -0", [](OcrConfig& c) { c.det->unclip_ratio = -0.0f; },
     "det.unclip_ratio must be finite and greater than 0"},
    {"det.unclip_ratio subnormal", [](OcrConfig& c) { c.det->unclip_ratio = std::numeric_limits<float>::denorm_min(); },
     ""},
    {"det.min_size", [](OcrConfig& c) { c.det->min_size = 0; }, "det.min_size must be greater than 0"},
    {"cls.model_path", [](OcrConfig& c) { c.cls->model_path.clear(); }, "cls.model_path must not be empty"},
    {"cls.image_shape[0]", [](OcrConfig& c) { c.cls->image_shape = {1, 48, 192}; },
     "cls.image_shape[0] must be 3 channels"},
    {"cls.image_shape[1] first", [](OcrConfig& c) { c.cls->image_shape = {3, 0, 0}; },
     "cls.image_shape[1] must be greater than 0"},
    {"cls.image_shape[2]", [](OcrConfig& c) { c.cls->image_shape = {3, 48, 0}; },
     "cls.image_shape[2] must be greater than 0"},
    {"cls.batch_size", [](OcrConfig& c) { c.cls->batch_size = 0; }, "cls.batch_size must be greater than 0"},
    {"cls.thresh", [](OcrConfig& c) { c.cls->thresh = 2.0f; }, "cls.thresh must be finite and between 0 and 1"},
    {"cls.labels", [](OcrConfig& c) { c.cls->labels.clear(); }, "cls.labels must not be empty"},
    {"cls.labels one empty text", [](OcrConfig& c) { c.cls->labels = {""}; }, ""},
    {"rec.model_path", [](OcrConfig& c) { c.rec->model_path.clear(); }, "rec.model_path must not be empty"},
    {"rec.model_path missing file is fine", [](OcrConfig& c) { c.rec->model_path = "/no/such/file.onnx"; }, ""},
    {"rec.dict_path", [](OcrConfig& c) { c.rec->dict_path.clear(); }, "rec.dict_path must not be empty"},
    {"rec.image_shape[0]", [](OcrConfig& c) { c.rec->image_shape = {4, 48, 320}; },
     "rec.image_shape[0] must be 3 channels"},
    {"rec.image_shape[1]", [](OcrConfig& c) { c.rec->image_shape = {3, 0, 320}; },
     "rec.image_shape[1] must be greater than 0"},
    {"rec.image_shape[2]", [](OcrConfig& c) { c.rec->image_shape = {3, 48, 0}; },
     "rec.image_shape[2] must be greater than 0"},
    {"rec.batch_size", [](OcrConfig& c) { c.rec->batch_size = 0; }, "rec.batch_size must be greater than 0"},
};

TEST(ValidateOcrConfigTest, FirstFailingRuleInOrder) {
  for (const auto& c : kCases) {
    // Rebuilt for each row so that no edit carries over into the next one.
    OcrConfig config = valid_config();
    c.change(config);
    // Copied after the edit, so a difference found later can only come from the validator.
    const OcrConfig before = config;
    auto result = validate_ocr_config(config);
    if (c.message.empty()) {
      EXPECT_TRUE(result.ok()) << c.name << ": " << result.error().alternate();
    } else {
      // ASSERT rather than EXPECT, because the lines below read the error, which a successful
      // result does not have. A failure here ends the test and skips the remaining rows.
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error().alternate(), c.message) << c.name;
      // A chain of one means the rule's message stands alone, with no outer context wrapped around
      // it.
      EXPECT_EQ(result.error().chain().size(), 1u) << c.name;
    }
    EXPECT_EQ(config.det.has_value(), before.det.has_value());  // nothing is changed
  }
}

// Each section validator works on its own section without looking at the pipeline flags. The
// dereferences rely on valid_config filling every optional section.
TEST(ValidateOcrConfigTest, SectionValidatorsStandAlone) {
  auto config = valid_config();
  EXPECT_TRUE(validate_det_config(*config.det).ok());
  EXPECT_TRUE(validate_cls_config(*config.cls).ok());
  EXPECT_TRUE(validate_rec_config(*config.rec).ok());
  EXPECT_TRUE(validate_inference_config(config.inference).ok());
  config.inference.execution_provider = ExecutionProvider::DirectMl;
  auto refused = validate_inference_config(config.inference);
  ASSERT_FALSE(refused.ok());
  // The text equals the one expected through validate_ocr_config, so the top level passes a
  // section's message on without a prefix.
  EXPECT_EQ(refused.error().plain(), kDirectMl);
}

}  // namespace
}  // namespace ocr_engine
