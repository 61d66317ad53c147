// The engine configuration the system runs with, on the PP-OCRv4 files of
// the third-party cache (detection, direction classifier, recognition and
// its dictionary), for the end-to-end tests and the benchmark.
#pragma once

#include <filesystem>

#include "ocr_engine/config.h"

namespace ocr_engine::testing {

inline OcrConfig pp_ocr_v4_config(const std::filesystem::path& models, bool use_cls = true) {
  OcrConfig c;
  c.pipeline = {true, use_cls, true};
  c.text_score = 0.5f;
  c.min_side_len = 30;
  c.max_side_len = 4096;
  c.min_height = 30;
  c.width_height_ratio = 8.0f;
  DetConfig det;
  det.model_path = models / "ch_PP-OCRv4_det_infer.onnx";
  det.limit_side_len = 736;
  det.limit_type = LimitType::ShortSide;
  det.mean = {0.5f, 0.5f, 0.5f};
  det.std = {0.5f, 0.5f, 0.5f};
  det.thresh = 0.3f;
  det.box_thresh = 0.5f;
  det.max_candidates = 1000;
  det.unclip_ratio = 1.6f;
  det.min_size = 3;
  c.det = det;
  ClsConfig cls;
  cls.model_path = models / "ch_ppocr_mobile_v2.0_cls_infer.onnx";
  cls.image_shape = {3, 48, 192};
  cls.batch_size = 6;
  cls.thresh = 0.9f;
  cls.labels = {"0", "180"};
  c.cls = cls;
  RecConfig rec;
  rec.model_path = models / "ch_PP-OCRv4_rec_infer.onnx";
  rec.dict_path = models / "ppocr_keys_v1.txt";
  rec.image_shape = {3, 48, 320};
  rec.batch_size = 6;
  c.rec = rec;
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's allocator maps every large block afresh, so without
  // the runtime's own arena each model run spends most of its time faulting
  // in new pages; the runtime itself is not instrumented either way.
  c.inference.cpu_mem_arena = true;
#endif
  return c;
}

}  // namespace ocr_engine::testing
