/*
 * Turns a loaded engine and the options of one call into pipeline stages and runs them on an
 * image. Each stage the engine has contributes a settings object and a function that runs its
 * model; a stage it lacks is left unassigned.
 */
#include "ocr_engine/ocr.h"

#include "ocr_engine/inference.h"

namespace ocr_engine {

DetectSettings detect_settings(const OcrEngine& engine) {
  DetectSettings s;
  const OcrConfig& c = engine.config;
  s.max_side_len = c.max_side_len;
  s.min_side_len = c.min_side_len;
  s.min_height = c.min_height;
  s.width_height_ratio = c.width_height_ratio;
  // Without a detector, the fields assigned below keep their defaults, while the size limits above
  // still come from the engine configuration.
  if (engine.det) {
    const DetConfig& d = engine.det->config;
    s.limit_side_len = d.limit_side_len;
    s.limit_type = static_cast<uint8_t>(d.limit_type);
    s.mean = d.mean;
    s.std = d.std;
    const DbPostParams& p = engine.det->post;
    s.thresh = p.thresh;
    s.box = BoxSettings{p.box_thresh, p.unclip_ratio, p.min_size, p.max_candidates};
  }
  return s;
}

ClsSettings cls_settings(const ClsStage& stage) {
  return ClsSettings{stage.config.labels, stage.config.image_shape, stage.config.batch_size, stage.config.thresh};
}

RecSettings rec_settings(const RecStage& stage) {
  return RecSettings{stage.config.image_shape, stage.config.batch_size, stage.labels};
}

namespace {

ModelRunner runner(const OnnxSession& session, const OcrCancelToken& token) {
  // Captures both by reference, so the runner must not outlive the engine's session or the token.
  return [&session, &token](const F32Array& input) { return run_onnx_inference(session, input, token); };
}

}  // namespace

OcrResult<OcrOutput> run_ocr(const OcrEngine& engine, const RgbImage& image, const OcrCancelToken& token,
                             const OcrRunOptions& options) {
  PipelineStages stages;
  stages.text_score = engine.config.text_score;
  DetectSettings det = detect_settings(engine);
  det.sizing = options.detection_sizing;
  det.keep_lone_glyphs = options.keep_lone_glyphs;
  if (engine.det) {
    // Points at a local variable, as do the other stages; this holds because run_pipeline finishes
    // before the function returns.
    stages.det = &det;
    stages.det_model = runner(engine.det->session, token);
  }
  ClsSettings cls;
  if (engine.cls) {
    cls = cls_settings(*engine.cls);
    stages.cls = &cls;
    stages.cls_model = runner(engine.cls->session, token);
  }
  RecSettings rec;
  if (engine.rec) {
    rec = rec_settings(*engine.rec);
    // Set after rec_settings, whose result would otherwise overwrite this option.
    rec.place_spaces = options.place_spaces;
    stages.rec = &rec;
    stages.rec_model = runner(engine.rec->session, token);
  }
  return run_pipeline(stages, image, token);
}

}  // namespace ocr_engine
