/*
 * Reads text from line crops with a recognition model and greedy CTC decoding. recognize_text
 * groups crops of similar shape into batches, scales each to the model's height, normalizes it
 * into a zero-padded tensor, runs the model and decodes each row block it returns. Results land in
 * slots indexed by the crop's place in the input, so the batching order never reaches the caller.
 * Cancellation or a failure at any stage returns an error instead of partial results.
 */
#include "ocr_engine/rec.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <cmath>
#include <numeric>

#include "ocr_engine/geometry.h"
#include "ocr_engine/image_ops.h"

namespace ocr_engine {

namespace {

// A height of 0 counts as 1, which keeps the ratio finite for the sort and the batch width.
float aspect_ratio(const TextCrop& crop) {
  return static_cast<float>(crop.width) / static_cast<float>(std::max(crop.height, 1u));
}

// Two source indices and the weight of the second: the value is (1 - f) * lo + f * hi.
struct Sample {
  uint32_t lo, hi;
  float f;
};

Sample sample_axis(uint32_t out, uint32_t size, float scale) {
  if (size < 2) return {0, 0, 0.0f};
  const float s = (static_cast<float>(out) + 0.5f) * scale - 0.5f;
  if (s <= 0.0f) return {0, 0, 0.0f};
  const uint32_t k = saturate_u32(std::floor(s));
  if (k < size - 1) return {k, k + 1, s - static_cast<float>(k)};
  return {size - 1, size - 1, 0.0f};
}

// total_order_key, inline and without a branch.
inline int32_t order_key(float value) {
  const auto k = std::bit_cast<int32_t>(value);
  // Negative floats grow in magnitude as their bits grow, so their lower 31 bits are flipped to
  // reverse them. -0.0 becomes -1, just under the 0 of +0.0.
  return k ^ ((k >> 31) & 0x7fffffff);
}

uint8_t round_byte(float v) {
  const float r = std::round(v);
  // Written as a negation so that NaN also gives 0; casting it to a byte would be undefined.
  if (!(r > 0.0f)) return 0;
  return r >= 255.0f ? 255 : static_cast<uint8_t>(r);
}

// Resize with the stage's cancellation test before every 16th output row.
OcrResult<RgbImage> resize_bilinear_checked(const RgbImage& crop, uint32_t tw, uint32_t height,
                                            const OcrCancelToken* token) {
  RgbImage out{tw, height, std::vector<uint8_t>(size_t{tw} * height * 3, 0)};
  // An empty crop has no pixel to sample and yields a black image of the requested size.
  if (crop.width == 0 || crop.height == 0) return out;
  const float sx = static_cast<float>(crop.width) / static_cast<float>(std::max(tw, 1u));
  const float sy = static_cast<float>(crop.height) / static_cast<float>(std::max(height, 1u));
  // Column samples are the same for every row, so they are worked out once.
  std::vector<Sample> cols(tw);
  for (uint32_t x = 0; x < tw; ++x) cols[x] = sample_axis(x, crop.width, sx);
  const size_t stride = size_t{crop.width} * 3;
  for (uint32_t y = 0; y < height; ++y) {
    if (token && y % 16 == 0 && token->is_cancelled()) return OcrError::cancelled();
    const Sample row = sample_axis(y, crop.height, sy);
    const uint8_t* r0 = crop.pixels.data() + row.lo * stride;
    const uint8_t* r1 = crop.pixels.data() + row.hi * stride;
    uint8_t* dst = out.pixels.data() + size_t{y} * tw * 3;
    for (uint32_t x = 0; x < tw; ++x) {
      const Sample col = cols[x];
      for (int c = 0; c < 3; ++c) {
        const float p00 = r0[col.lo * 3 + c], p01 = r0[col.hi * 3 + c];
        const float p10 = r1[col.lo * 3 + c], p11 = r1[col.hi * 3 + c];
        const float v = (1.0f - row.f) * ((1.0f - col.f) * p00 + col.f * p01) +
                        row.f * ((1.0f - col.f) * p10 + col.f * p11);
        dst[size_t{x} * 3 + c] = round_byte(v);
      }
    }
  }
  return out;
}

}  // namespace

// Returns crop indices, narrowest first, so that batch neighbours need little padding. The stable
// sort keeps equal ratios in input order: ratios 5, 2, 5 give 1, 0, 2.
std::vector<size_t> recognition_order(const std::vector<TextCrop>& crops) {
  std::vector<size_t> order(crops.size());
  std::iota(order.begin(), order.end(), size_t{0});
  if (order.size() < 2) return order;
  std::vector<float> ratio(crops.size());
  for (size_t i = 0; i < crops.size(); ++i) ratio[i] = aspect_ratio(crops[i]);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return ratio[a] < ratio[b]; });
  return order;
}

// The configured width is a floor that wider crops raise. With height 48 and width 320, ratios 4
// and 10 give 10 * 48 = 480, while 4 alone keeps about 320. The height must not be 0.
uint64_t rec_batch_width(const std::vector<float>& ratios, uint64_t height, uint64_t width) {
  float widest = static_cast<float>(width) / static_cast<float>(height);
  for (float r : ratios) widest = std::max(widest, r);
  return saturate_u64(widest * static_cast<float>(height));
}

RgbImage resize_crop_bilinear(const RgbImage& crop, uint32_t tw, uint32_t height) {
  // Cancellation is the helper's sole error, and without a token it cannot occur, so value() holds
  // an image.
  return resize_bilinear_checked(crop, tw, height, nullptr).value();
}

// Class 0 is the CTC blank and emits nothing. A class repeated in successive steps emits once, so
// steps a, a, blank, a read as "aa". The score is the mean weight at each emitted character's
// first step, or 0 when nothing was emitted.
RecognitionResult ctc_greedy_decode(const float* rows, size_t steps, size_t classes,
                                    std::span<const std::string> labels, std::vector<PlacedChar>* placed) {
  RecognitionResult result;
  float sum = -0.0f;
  size_t kept = 0;
  std::optional<size_t> previous;
  // The space is the labels' last class; its largest weight since the last
  // character emitted goes with the next one.
  const size_t space = labels.empty() || labels.back() != " " ? classes : labels.size() - 1;
  float space_weight = 0.0f;
  for (size_t t = 0; t < steps; ++t) {
    const float* row = rows + t * classes;
    // Taken before the step is decoded, so a character's space_before includes the weight at its
    // own first step.
    if (space < classes) space_weight = std::max(space_weight, row[space]);
    // The class of the largest weight in IEEE total order, the last of equals:
    // the largest key first (a loop the compiler vectorizes), then where it lies.
    size_t index = 0;
    if (classes > 1) {
      int32_t best = std::numeric_limits<int32_t>::min();
      for (size_t k = 0; k < classes; ++k) best = std::max(best, order_key(row[k]));
      index = classes - 1;
      while (index > 0 && order_key(row[index]) != best) --index;
    }
    const float value = classes > 0 ? row[index] : 0.0f;
    // A repeat of the class just emitted extends that character's run and keeps its peak weight;
    // the score still uses the first step's weight.
    if (placed && index != 0 && index == previous && index < labels.size() && !placed->empty()) {
      placed->back().last_step = t;
      placed->back().confidence = std::max(placed->back().confidence, value);
    }
    if (index != 0 && index != previous && index < labels.size()) {
      result.text += labels[index];
      if (placed) placed->push_back({labels[index], t, space_weight, t, value});
      space_weight = 0.0f;
      sum += value;
      ++kept;
    }
    // Blanks are remembered too, which lets a doubled letter through.
    previous = index;
  }
  result.score = kept == 0 ? 0.0f : sum / static_cast<float>(kept);
  return result;
}

OcrResult<std::vector<RecognitionResult>> collect_rec_results(std::vector<std::optional<RecognitionResult>> slots) {
  std::vector<RecognitionResult> results;
  results.reserve(slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    // A model that answers with fewer rows than its batch has crops leaves slots empty, and that
    // surfaces here.
    if (!slots[i]) return OcrError::message("recognition result missing for crop " + std::to_string(i));
    results.push_back(std::move(*slots[i]));
  }
  return results;
}

OcrResult<RecognitionOutput> recognize_text(const RecSettings& s, const ModelRunner& model,
                                            const std::vector<TextCrop>& crops, const OcrCancelToken& token) {
  if (token.is_cancelled()) return OcrError::cancelled();
  RecognitionOutput output;
  if (crops.empty()) return output;
  static const auto lut = [] {
    std::array<float, 256> t{};
    // Maps bytes linearly onto -1 to 1: 0 gives -1, 51 gives -0.6, 255 gives 1.
    for (int v = 0; v < 256; ++v) t[v] = (static_cast<float>(v) / 255.0f) * 2.0f - 1.0f;
    return t;
  }();
  const std::vector<size_t> order = recognition_order(crops);
  std::vector<std::optional<RecognitionResult>> slots(crops.size());
  const uint64_t channels = s.image_shape[0], height = s.image_shape[1];
  // batch_size must be above 0 for the loop to advance; the last batch may be smaller.
  for (size_t first = 0; first < order.size(); first += s.batch_size) {
    if (token.is_cancelled()) return OcrError::cancelled();
    const size_t m = std::min<size_t>(s.batch_size, order.size() - first);
    std::vector<float> ratios(m);
    for (size_t j = 0; j < m; ++j) ratios[j] = aspect_ratio(crops[order[first + j]]);
    const uint64_t wb = rec_batch_width(ratios, height, s.image_shape[2]);
    const size_t plane = height * wb;
    // Columns right of a narrower crop stay 0, midway between black and white after normalization.
    F32Array batch{{m, channels, height, wb},
                      std::vector<float>(m * channels * plane, 0.0f)};
    std::vector<RgbImage> lines(s.place_spaces ? m : 0);  // the model's line images, for the spaces
    auto start = OcrClock::now();
    for (size_t j = 0; j < m; ++j) {
      if (token.is_cancelled()) return OcrError::cancelled();
      if (channels != 3) return OcrError::message("only 3-channel recognition input is supported");
      // Rounded up, so a 23 x 10 crop at height 48 gets 111 columns for 110.4. The cap at wb keeps
      // the copy below inside its row.
      uint64_t tw = std::min(saturate_u64(std::ceil(ratios[j] * static_cast<float>(height))), wb);
      if (tw == 0) tw = 1;
      auto resized = resize_bilinear_checked(crops[order[first + j]], static_cast<uint32_t>(tw),
                                             static_cast<uint32_t>(height), &token);
      if (!resized.ok()) return resized.error();
      const RgbImage& img = resized.value();
      float* dst = batch.data.data() + j * 3 * plane;
      for (uint64_t y = 0; y < height; ++y) {
        const uint8_t* px = img.pixels.data() + y * tw * 3;
        for (uint64_t x = 0; x < tw; ++x) {
          // The planes take the bytes in reverse, turning RGB pixels into BGR planes.
          dst[y * wb + x] = lut[px[3 * x + 2]];
          dst[plane + y * wb + x] = lut[px[3 * x + 1]];
          dst[2 * plane + y * wb + x] = lut[px[3 * x]];
        }
      }
      if (s.place_spaces) lines[j] = std::move(resized).value();
    }
    output.timings.rec_preprocess_ms += duration_ms(start, OcrClock::now());
    start = OcrClock::now();
    auto ran = model(batch);
    if (!ran.ok()) return ran.error();
    output.timings.rec_inference_ms += duration_ms(start, OcrClock::now());
    start = OcrClock::now();
    const F32Array& out = ran.value();
    if (out.shape.size() != 3) {
      return shape_error(out.shape, 3);
    }
    const size_t rows = out.shape[0], steps = out.shape[1], classes = out.shape[2];
    // A model answering with more row blocks than the batch has crops would
    // put results on crops of other batches.
    if (rows > m) {
      return OcrError::message("recognition output has " + std::to_string(rows) + " rows for a batch of " +
                               std::to_string(m) + " crops");
    }
    // Checked before decoding, which reads rows * steps * classes values through raw pointers.
    if (out.data.size() < rows * steps * classes) {
      return OcrError::message("recognition output holds fewer values than its shape " + shape_text(out.shape));
    }
    for (size_t k = 0; k < rows; ++k) {
      if (token.is_cancelled()) return OcrError::cancelled();
      const float* row_block = out.data.data() + k * steps * classes;
      if (!s.place_spaces) {
        slots[order[first + k]] = ctc_greedy_decode(row_block, steps, classes, s.labels);
        continue;
      }
      std::vector<PlacedChar> placed;
      RecognitionResult read = ctc_greedy_decode(row_block, steps, classes, s.labels, &placed);
      // The steps span the padded width, so wb is passed and not the line's own width; crops start
      // at column 0, so positions still match the line image.
      read.text = place_spaces(placed, steps, wb, lines[k]);
      read.unseen = reading_unseen(placed, steps, wb, lines[k]);
      slots[order[first + k]] = std::move(read);
    }
    output.timings.rec_postprocess_ms += duration_ms(start, OcrClock::now());
  }
  auto collected = collect_rec_results(std::move(slots));
  if (!collected.ok()) return collected.error();
  output.results = std::move(collected).value();
  return output;
}

}  // namespace ocr_engine
