// Fuzz target: the segment payloads written for the pages ("ocr-result" and
// "screen-translate-segments"). Segments are built from the input: floats of
// any bit pattern (NaN, infinities, -0.0, subnormals, extremes) and texts of
// any code points. The JSON library reads each payload back with the members
// in the order written; every finite number's digits read as a float give the
// same float, and the library's double is those digits' double (the scale
// factor the same double, zeros with their sign), every other number null,
// every text the same bytes.
#include <fuzzer/FuzzedDataProvider.h>
#include <unicode/utf8.h>

#include <bit>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <limits>

#include "ai/ocr/screen_translate_events.h"
#include "ai/ocr/segments_json.h"
#include "commands/snip_command.h"
#include "core/json.h"
#include "fuzz_support.h"

using namespace pelu;
using ocr::OcrSegment;

namespace {

// A float of any bit pattern, or one of the values at the edges of the form.
template <class F, class Bits>
F any_number(FuzzedDataProvider& input) {
  static constexpr F kEdges[] = {std::numeric_limits<F>::quiet_NaN(),
                                 std::numeric_limits<F>::infinity(),
                                 -std::numeric_limits<F>::infinity(),
                                 F(-0.0),
                                 F(0.0),
                                 std::numeric_limits<F>::denorm_min(),
                                 std::numeric_limits<F>::min(),
                                 std::numeric_limits<F>::max(),
                                 -std::numeric_limits<F>::max(),
                                 F(1e-7),
                                 F(1e-6),
                                 F(9.999999e12),
                                 F(1e13),
                                 F(0.1),
                                 F(1.5)};
  const auto pick = input.ConsumeIntegral<std::uint8_t>();
  if (pick < std::size(kEdges)) return kEdges[pick];
  return std::bit_cast<F>(input.ConsumeIntegral<Bits>());
}

// Mostly ASCII (quotes, reverse solidi and control characters included),
// some code points from the whole range but the surrogates.
std::string any_text(FuzzedDataProvider& input) {
  std::string out;
  for (auto count = input.ConsumeIntegralInRange<int>(0, 24); count > 0; --count) {
    char32_t code = input.ConsumeBool() ? input.ConsumeIntegralInRange<char32_t>(0, 0x7F)
                                        : input.ConsumeIntegralInRange<char32_t>(0x80, 0x10FFFF);
    if (code >= 0xD800 && code <= 0xDFFF) code = 0xFFFD;
    char bytes[U8_MAX_LENGTH];
    std::size_t length = 0;
    U8_APPEND_UNSAFE(bytes, length, code);
    out.append(bytes, length);
  }
  return out;
}

void check_f32(const Json& value, float written, const char* what) {
  if (!std::isfinite(written)) return fuzz::check(value.is_null(), what, value.dump());
  fuzz::check(value.is_number_float(), what, value.dump());
  // The written digits read as a float give the float itself; the JSON
  // library, which reads every number as a double, gives that decimal's
  // double. (Narrowing that double again is a second rounding, which for a
  // few floats lands on the neighbour: the digits are a float's, not a
  // double's.)
  const std::string digits = pelu::ocr::format_json_f32(written);
  float direct = 0;
  double nearest = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), direct);
  std::from_chars(digits.data(), digits.data() + digits.size(), nearest);
  fuzz::check(std::bit_cast<std::uint32_t>(direct) == std::bit_cast<std::uint32_t>(written), what, digits);
  fuzz::check(std::bit_cast<std::uint64_t>(value.get<double>()) == std::bit_cast<std::uint64_t>(nearest), what,
              value.dump());
}

void check_keys(const Json& object, std::initializer_list<const char*> keys, std::string_view text) {
  fuzz::check(object.is_object() && object.size() == keys.size(), "the members are not the written ones", text);
  auto member = object.begin();
  for (const char* key : keys) {
    fuzz::check(member.key() == key, "the members are not in the written order", text);
    ++member;
  }
}

void check_segments(const Json& read, const std::vector<OcrSegment>& segments, std::string_view text) {
  fuzz::check(read.is_array() && read.size() == segments.size(), "the segments do not read back", text);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const OcrSegment& segment = segments[i];
    const Json& item = read[i];
    check_keys(item, {"text", "bbox", "lineHeight", "confidence", "bg", "source"}, text);
    fuzz::check(item["text"] == segment.text, "the text differs", text);
    check_keys(item["bbox"], {"x", "y", "w", "h"}, text);
    check_f32(item["bbox"]["x"], segment.bbox.x, "bbox.x differs");
    check_f32(item["bbox"]["y"], segment.bbox.y, "bbox.y differs");
    check_f32(item["bbox"]["w"], segment.bbox.w, "bbox.w differs");
    check_f32(item["bbox"]["h"], segment.bbox.h, "bbox.h differs");
    check_f32(item["lineHeight"], segment.lineHeight, "lineHeight differs");
    if (segment.confidence) {
      check_f32(item["confidence"], *segment.confidence, "confidence differs");
    } else {
      fuzz::check(item["confidence"].is_null(), "an absent confidence is not null", text);
    }
    fuzz::check(segment.bg ? item["bg"] == *segment.bg : item["bg"].is_null(), "bg differs", text);
    fuzz::check(item["source"] == segment.source, "the source differs", text);
  }
}

Json parse(const std::string& text) {
  Json read = parse_json_or_discarded(text);  // as the shells read an emitted payload
  fuzz::check(!read.is_discarded(), "the payload is no JSON", text);
  return read;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const double scale_factor = any_number<double, std::uint64_t>(input);
  std::vector<OcrSegment> segments(input.ConsumeIntegralInRange<std::size_t>(0, 6));
  for (OcrSegment& segment : segments) {
    segment.text = any_text(input);
    segment.bbox = {any_number<float, std::uint32_t>(input), any_number<float, std::uint32_t>(input),
                    any_number<float, std::uint32_t>(input), any_number<float, std::uint32_t>(input)};
    segment.lineHeight = any_number<float, std::uint32_t>(input);
    if (input.ConsumeBool()) segment.confidence = any_number<float, std::uint32_t>(input);
    if (input.ConsumeBool()) segment.bg = any_text(input);
    segment.source = input.ConsumeBool() ? ocr::kSourceWindows : ocr::kSourceLocal;
  }

  const auto snip = commands::capture::build_snip_result(segments, scale_factor);
  const std::string snip_text = commands::capture::snip_result_json(snip);
  const Json snip_read = parse(snip_text);
  check_keys(snip_read, {"full_text", "segments", "scale_factor"}, snip_text);
  fuzz::check(snip_read["full_text"] == snip.full_text, "full_text differs", snip_text);
  check_segments(snip_read["segments"], segments, snip_text);
  const Json& factor = snip_read["scale_factor"];
  if (std::isfinite(scale_factor)) {
    fuzz::check(factor.is_number_float() &&
                    std::bit_cast<std::uint64_t>(factor.get<double>()) == std::bit_cast<std::uint64_t>(scale_factor),
                "scale_factor differs", snip_text);
  } else {
    fuzz::check(factor.is_null(), "a non-finite scale_factor is not null", snip_text);
  }

  const std::string screen_text = ocr::screen_translate_segments_json(segments);
  const Json screen_read = parse(screen_text);
  check_keys(screen_read, {"segments", "tileIndex", "totalTiles", "done"}, screen_text);
  check_segments(screen_read["segments"], segments, screen_text);
  return 0;
}
