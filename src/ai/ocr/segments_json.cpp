/*
 * Turns segments into JSON text by appending to one string, while a stack of open containers
 * decides where commas go. Numbers are first reduced to their shortest digits and a decimal
 * exponent, then laid out in plain or exponent form. Callers write a key before each value in an
 * object and close containers in the reverse order of opening.
 */
#include "ai/ocr/segments_json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace pelu::ocr {
namespace {

// The shortest digits of `value` (finite, not zero) and the decimal exponent
// of the first of them, from the scientific form of std::to_chars.
template <class F>
void shortest_digits(F value, std::string& digits, int& exponent) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
  (void)error;  // 64 bytes hold any float or double
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  // The text splits at the 'e': 1500 arrives as "1.5e+03", which gives the digits "15" and the
  // exponent 3. The sign was dropped above because format_number writes it.
  const std::size_t e = text.find('e');
  digits.clear();
  for (char c : text.substr(0, e)) {
    if (c != '.') digits.push_back(c);
  }
  exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
}

template <class F>
std::string format_number(F value, int plain_low, int plain_high) {
  if (!std::isfinite(value)) return "null";
  // signbit also sees the sign of negative zero, which a comparison with 0 would miss.
  std::string out = std::signbit(value) ? "-" : "";
  if (value == 0) return out + "0.0";
  std::string digits;
  int exponent = 0;
  shortest_digits(value, digits, exponent);
  const int count = static_cast<int>(digits.size());
  // Exponent form keeps one digit before the point and leaves the point out when there is no
  // second digit: 1e+13, but 1.5e-7.
  if (exponent < plain_low || exponent > plain_high) {
    out += digits[0];
    if (count > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exponent));
    return out;
  }
  if (exponent < 0) {
    out += "0.";
    // The zeros between the point and the first digit number one less than the exponent's size:
    // 0.00015 has digits "15" and exponent -4, so three zeros follow "0.".
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
    return out;
  }
  // The number of digits before the point. For 1500 it is 4, so "15" is padded with two zeros and
  // ".0"; for 12.5 it is 2, so "125" is split after "12".
  const int whole = exponent + 1;
  if (count <= whole) {
    out += digits;
    out.append(static_cast<std::size_t>(whole - count), '0');
    out += ".0";
  } else {
    out += digits.substr(0, static_cast<std::size_t>(whole));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(whole));
  }
  return out;
}

}  // namespace

// The value stays a float down to std::to_chars; widened to double first, 0.1f would come out as
// 0.10000000149011612.
std::string format_json_f32(float value) { return format_number(value, -6, 12); }
std::string format_json_f64(double value) { return format_number(value, -5, 15); }

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char c : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass for control
    // characters in the test below, so the range is checked on the unsigned value.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

// Runs ahead of every value. In an object the comma was already written by `key`, so only the
// pending key is marked as used; in an array the comma is written here, before every element but
// the first. A top-level value needs neither.
void JsonWriter::before_value() {
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (level.object) {
    level.after_key = false;
    return;
  }
  if (!level.empty) out_ += ',';
  level.empty = false;
}

void JsonWriter::begin_object() {
  // Must come before the push: it settles the comma or pending key of the enclosing container,
  // which is the innermost level only until then.
  before_value();
  out_ += '{';
  levels_.push_back({true, true, false});
}

void JsonWriter::end_object() {
  out_ += '}';
  if (!levels_.empty()) levels_.pop_back();
}

void JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  levels_.push_back({false, true, false});
}

void JsonWriter::end_array() {
  out_ += ']';
  if (!levels_.empty()) levels_.pop_back();
}

void JsonWriter::key(std::string_view name) {
  if (!levels_.empty()) {
    Level& level = levels_.back();
    if (!level.empty) out_ += ',';
    level.empty = false;
    level.after_key = true;
  }
  append_json_string(out_, name);
  out_ += ':';
}

void JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
}

void JsonWriter::number_f32(float value) {
  before_value();
  out_ += format_json_f32(value);
}

void JsonWriter::number_f64(double value) {
  before_value();
  out_ += format_json_f64(value);
}

void JsonWriter::number_u64(std::uint64_t value) {
  before_value();
  out_ += std::to_string(value);
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

// Also false between a key and its value, where a further key would break the text.
bool JsonWriter::in_object() const { return !levels_.empty() && levels_.back().object && !levels_.back().after_key; }

Status write_segments_json(JsonWriter& writer, const std::vector<OcrSegment>& segments) {
  // Checked before anything is appended, so a refusal leaves the writer's text as it was.
  if (!writer.in_object()) return Err{"write_segments_json: no JSON object is being written"};
  writer.key("segments");
  writer.begin_array();
  for (const OcrSegment& segment : segments) {
    writer.begin_object();
    writer.key("text");
    writer.string(segment.text);
    writer.key("bbox");
    writer.begin_object();
    writer.key("x");
    writer.number_f32(segment.bbox.x);
    writer.key("y");
    writer.number_f32(segment.bbox.y);
    writer.key("w");
    writer.number_f32(segment.bbox.w);
    writer.key("h");
    writer.number_f32(segment.bbox.h);
    writer.end_object();
    writer.key("lineHeight");
    writer.number_f32(segment.lineHeight);
    writer.key("confidence");
    if (segment.confidence) {
      writer.number_f32(*segment.confidence);  // null when not finite
    } else {
      writer.null();
    }
    writer.key("bg");
    if (segment.bg) {
      writer.string(*segment.bg);
    } else {
      writer.null();
    }
    writer.key("source");
    // A string_view must not be built from a null pointer, so a null source is written as an empty
    // string.
    writer.string(segment.source != nullptr ? segment.source : "");
    writer.end_object();
  }
  writer.end_array();
  return {};
}

}  // namespace pelu::ocr
