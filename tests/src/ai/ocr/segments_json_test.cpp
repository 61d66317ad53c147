/*
 * Pins the exact JSON text that OCR segments are written as, from single numbers and strings up to
 * whole event payloads. Expected values are literal strings, so a change in key order, spacing or
 * number notation fails here. The first cases fix the formatting of numbers and strings, the
 * middle ones build on it through write_segments_json and the payload builders, and the last test
 * sends payloads through a headless app and reads them back from its shell's records.
 */
#include "ai/ocr/segments_json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "ai/ocr/screen_translate_events.h"
#include "support/headless_app.h"

namespace pelu::ocr {
namespace {

TEST(SegmentsJson, Float32Numbers) {
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float value;
    const char* text;
  } cases[] = {
      {0.93f, "0.93"},          {12.0f, "12.0"},          {40.5f, "40.5"},       {18.0f, "18.0"},
      {1920.0f, "1920.0"},      {16777216.0f, "16777216.0"}, {0.5f, "0.5"},     {0.0f, "0.0"},
      {-0.0f, "-0.0"},          {-3.25f, "-3.25"},        {0.000001f, "0.000001"}, {0.0000001f, "1e-7"},
      {1.5e-7f, "1.5e-7"},      {1e12f, "1000000000000.0"}, {1e13f, "1e+13"},   {3.4e38f, "3.4e+38"},
      {-1e13f, "-1e+13"},       {0.1f, "0.1"},            {123456.7f, "123456.7"}, {1.0e-6f, "0.000001"},
      {0.0001234f, "0.0001234"}, {std::nanf(""), "null"}, {inf, "null"},        {-inf, "null"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      // The float's own shortest digits, though a reader that narrows their
      // double to a float lands on the neighbour.
      {std::bit_cast<float>(0x15ae43fdu), "7.038531e-26"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_json_f32(c.value), c.text) << c.text;
}

// Plain notation has other bounds than for floats: 0.000001 already turns into 1e-6, and 1e15 is
// still written out while 1e16 is not.
TEST(SegmentsJson, Float64Numbers) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {1.0, "1.0"},          {1.25, "1.25"},  {0.93, "0.93"},   {0.00001, "0.00001"}, {0.000001, "1e-6"},
      {1e15, "1000000000000000.0"}, {1e16, "1e+16"}, {-0.0, "-0.0"}, {std::nan(""), "null"},
      {1.5, "1.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_json_f64(c.value), c.text) << c.text;
}

TEST(SegmentsJson, Strings) {
  std::string out;
  // The literal is split after \x01 because a hex escape swallows every hex digit that follows,
  // and f is one.
  append_json_string(out, "a\"b\\c\td\ne\x01" "f\x7f/\xc3\xa9\xe4\xb8\xad\b\f\r\x1f");
  EXPECT_EQ(out, "\"a\\\"b\\\\c\\td\\ne\\u0001f\x7f/\xc3\xa9\xe4\xb8\xad\\b\\f\\r\\u001f\"");
}

// bg stays unset, so the expected texts show that a missing colour is written as null and its key
// is kept.
OcrSegment local_line() {
  OcrSegment s;
  s.text = "Hello";
  s.bbox = {12, 40.5f, 96, 18};
  s.lineHeight = 18;
  s.confidence = 0.93f;
  s.source = kSourceLocal;
  return s;
}

TEST(SegmentsJson, SegmentObjects) {
  OcrSegment windows;
  windows.text = "a \"quote\"";
  windows.bbox = {std::nanf(""), 1, std::numeric_limits<float>::infinity(), 2};
  windows.lineHeight = std::nanf("");
  windows.source = kSourceWindows;
  OcrSegment coloured = local_line();
  coloured.bg = "#0a0b0c";
  coloured.confidence = std::nanf("");

  JsonWriter writer;
  writer.begin_object();
  writer.key("full_text");
  writer.string("x");
  // Adds its "segments" key to the object already open, so the caller can write other keys before
  // and after it.
  ASSERT_TRUE(write_segments_json(writer, {local_line(), windows, coloured}).ok());
  writer.key("scale_factor");
  writer.number_f64(1.25);
  writer.end_object();
  EXPECT_EQ(writer.text(),
            "{\"full_text\":\"x\",\"segments\":["
            "{\"text\":\"Hello\",\"bbox\":{\"x\":12.0,\"y\":40.5,\"w\":96.0,\"h\":18.0},\"lineHeight\":18.0,"
            "\"confidence\":0.93,\"bg\":null,\"source\":\"quillocr\"},"
            "{\"text\":\"a \\\"quote\\\"\",\"bbox\":{\"x\":null,\"y\":1.0,\"w\":null,\"h\":2.0},\"lineHeight\":null,"
            "\"confidence\":null,\"bg\":null,\"source\":\"windows\"},"
            "{\"text\":\"Hello\",\"bbox\":{\"x\":12.0,\"y\":40.5,\"w\":96.0,\"h\":18.0},\"lineHeight\":18.0,"
            "\"confidence\":null,\"bg\":\"#0a0b0c\",\"source\":\"quillocr\"}"
            "],\"scale_factor\":1.25}");
}

// A key can only be written inside an object. The array's text is still "[" afterwards, so the
// refusal comes before any output.
TEST(SegmentsJson, RefusedOutsideAnObject) {
  JsonWriter outside;
  EXPECT_FALSE(write_segments_json(outside, {}).ok());
  JsonWriter in_array;
  in_array.begin_array();
  EXPECT_FALSE(write_segments_json(in_array, {}).ok());
  EXPECT_EQ(in_array.text(), "[");
}

TEST(SegmentsJson, ScreenTranslatePayloads) {
  EXPECT_EQ(screen_translate_segments_json({}), "{\"segments\":[],\"tileIndex\":0,\"totalTiles\":1,\"done\":true}");
  EXPECT_EQ(screen_translate_segments_json({local_line()}),
            "{\"segments\":[{\"text\":\"Hello\",\"bbox\":{\"x\":12.0,\"y\":40.5,\"w\":96.0,\"h\":18.0},"
            "\"lineHeight\":18.0,\"confidence\":0.93,\"bg\":null,\"source\":\"quillocr\"}],"
            "\"tileIndex\":0,\"totalTiles\":1,\"done\":true}");
  EXPECT_EQ(screen_translate_source_error_json("Auto", "engine lock: x\n"),
            "{\"lang\":\"Auto\",\"message\":\"engine lock: x\\n\"}");
}

TEST(SegmentsJson, EventsCarryTheWrittenText) {
  pelu::testing::HeadlessApp app;
  emit_screen_translate_source_error(app.app(), "Auto", "engine lock: poisoned");
  emit_screen_translate_segments(app.app(), {local_line()});
  const auto events = app.shell->records_of("event");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].detail["event"], "screen-translate-source-error");
  EXPECT_EQ(events[0].detail["payload_json"], "{\"lang\":\"Auto\",\"message\":\"engine lock: poisoned\"}");
  EXPECT_EQ(events[1].detail["event"], "screen-translate-segments");
  EXPECT_EQ(events[1].detail["payload_json"], screen_translate_segments_json({local_line()}));
  // Equality with the double 0.93 holds because the payload was parsed from the short digits;
  // widening 0.93f would give a different double.
  EXPECT_EQ(events[1].detail["payload"]["segments"][0]["confidence"], 0.93);
  // Text that is not JSON is refused.
  EXPECT_FALSE(app.app().emit_json("x", "{oops").ok());
}

}  // namespace
}  // namespace pelu::ocr
