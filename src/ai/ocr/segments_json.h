// The JSON text of the payloads that carry segments to the pages: a compact
// writer (no white space, members in the order written) with the program's
// own number form, and `write_segments_json`, which appends the member
// "segments" of a payload object. Used by the screen-translate events
// (screen_translate_events.h) and the snip result.
//
// Numbers: a 32-bit float is written as the shortest decimal that reads back
// as the same float, in plain notation when the decimal exponent of its first
// significant digit lies from -6 to 12 (a whole value ends in ".0"), else in
// exponent form (1e+13, 1.5e-7); a 64-bit float the same way with plain
// notation from -5 to 15. Zero is 0.0, negative zero -0.0, NaN and the
// infinities null. Strings escape the quotation mark, the reverse solidus and
// U+0000..U+001F (\b \t \n \f \r, else \u00xx) and keep every other byte.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ai/ocr/segment.h"
#include "core/result.h"

namespace pelu::ocr {

std::string format_json_f32(float value);
std::string format_json_f64(double value);
void append_json_string(std::string& out, std::string_view text);

// Writes one JSON value into a growing text. Containers are opened and closed
// explicitly; `key` adds the comma before every member but the first of its
// object, and values inside arrays are separated the same way.
class JsonWriter {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next member of the innermost open object.
  void key(std::string_view name);
  void string(std::string_view text);
  void number_f32(float value);
  void number_f64(double value);
  void number_u64(std::uint64_t value);
  void boolean(bool value);
  void null();

  // Whether the innermost open container is an object.
  bool in_object() const;
  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  struct Level {
    bool object = false;
    bool empty = true;
    bool after_key = false;
  };
  std::string out_;
  std::vector<Level> levels_;
};

// Appends the member "segments" (the array of segment objects: "text",
// "bbox" {"x","y","w","h"}, "lineHeight", "confidence" (null when absent or
// not finite), "bg" (null when absent), "source") to the open object of
// `writer`. Fails only when no object is open.
Status write_segments_json(JsonWriter& writer, const std::vector<OcrSegment>& segments);

}  // namespace pelu::ocr
