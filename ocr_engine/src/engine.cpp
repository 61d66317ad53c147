/*
 * Turns an OCR config into a ready engine. build_ocr_engine validates the config, then brings up
 * the enabled detection, classification and recognition stages in that order, each through an init
 * function that opens a model session and stores it beside its config. Stages switched off stay
 * empty optionals. The first failure ends the build, and each level puts its own sentence in front
 * of the error, so the text runs from the outermost step to the root cause.
 */
#include "ocr_engine/engine.h"

#include "ocr_engine/file_read.h"
#include "ocr_engine/text.h"

namespace ocr_engine {

OcrResult<DetStage> init_det_stage(DetConfig det, const InferenceConfig& inference) {
  auto session = create_onnx_session(det.model_path, inference);
  if (!session) {
    return OcrError::context("failed to load detection model " + path_text(det.model_path), session.take_error());
  }
  // Filled before the return moves det into the stage.
  DbPostParams post{det.max_candidates, det.thresh, det.box_thresh, det.unclip_ratio, det.min_size};
  return DetStage{std::move(det), std::move(*session), post};
}

OcrResult<ClsStage> init_cls_stage(ClsConfig cls, const InferenceConfig& inference) {
  auto session = create_onnx_session(cls.model_path, inference);
  if (!session) {
    return OcrError::context("failed to load classification model " + path_text(cls.model_path),
                             session.take_error());
  }
  return ClsStage{std::move(cls), std::move(*session)};
}

OcrResult<RecStage> init_rec_stage(RecConfig rec, const InferenceConfig& inference) {
  auto session = create_onnx_session(rec.model_path, inference);
  if (!session) {
    return OcrError::context("failed to load recognition model " + path_text(rec.model_path),
                             session.take_error());
  }
  auto labels = load_rec_labels(rec.dict_path);
  if (!labels) return labels.take_error();  // the session closes here
  return RecStage{std::move(rec), std::move(*session), std::move(*labels)};
}

// The order is fixed: "blank" at index 0, dictionary line n at index n, and a single space last. A
// file holding "a\nb\n" gives blank, a, b, space. An empty line in the middle still takes an
// index, so later labels do not shift.
OcrResult<std::vector<std::string>> load_rec_labels(const std::filesystem::path& dict_path) {
  const std::string shown = path_text(dict_path);
  const std::string read_failed = "failed to read recognition dictionary " + shown;
  auto bytes = read_whole_file(dict_path, read_failed);
  if (!bytes) return bytes.take_error();
  const std::string& text = *bytes;
  if (!is_valid_utf8(text)) return OcrError::io_context(read_failed, "stream did not contain valid UTF-8");
  if (trimmed_text_len(text) == 0) return OcrError::message("recognition dictionary " + shown + " is empty");

  std::vector<std::string> labels;
  labels.emplace_back("blank");
  std::string_view rest(text);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Without a newline, end is npos and line already holds the remainder. Since npos + 1 wraps to
    // 0, taking substr(end + 1) there would return the same text and the loop would not end.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    labels.emplace_back(trim_end_white_space(line));
  }
  labels.emplace_back(" ");
  return labels;
}

OcrResult<OcrEngine> build_ocr_engine(OcrConfig config) {
  // Must come first: the blocks below dereference config.det, config.cls and config.rec without a
  // test of their own.
  if (auto valid = validate_ocr_config(config); !valid) {
    return OcrError::context("invalid OCR config", valid.take_error());
  }
  std::optional<DetStage> det;
  std::optional<ClsStage> cls;
  std::optional<RecStage> rec;
  if (config.pipeline.use_det) {
    // The stage gets a copy of its section, because config is moved whole into the engine at the
    // end.
    auto stage = init_det_stage(*config.det, config.inference);
    if (!stage) return OcrError::context("failed to initialize detection stage", stage.take_error());
    det = std::move(*stage);
  }
  if (config.pipeline.use_cls) {
    auto stage = init_cls_stage(*config.cls, config.inference);
    if (!stage) return OcrError::context("failed to initialize classification stage", stage.take_error());
    cls = std::move(*stage);
  }
  if (config.pipeline.use_rec) {
    auto stage = init_rec_stage(*config.rec, config.inference);
    if (!stage) {
      cls.reset();  // newest first
      det.reset();
      return OcrError::context("failed to initialize recognition stage", stage.take_error());
    }
    rec = std::move(*stage);
  }
  return OcrEngine{std::move(config), std::move(det), std::move(cls), std::move(rec)};
}

}  // namespace ocr_engine
