/*
 * Builds the JSON payloads of the two screen-translation events and hands them to the app for
 * sending. Each payload is a finished string before its emit starts, so sending needs nothing from
 * the segments.
 */
#include "ai/ocr/screen_translate_events.h"

#include "ai/ocr/segments_json.h"
#include "shell/shell.h"

namespace pelu::ocr {

std::string screen_translate_segments_json(const std::vector<OcrSegment>& segments) {
  JsonWriter writer;
  // The object has to be open before the segments are written, because write_segments_json refuses
  // a writer without one.
  writer.begin_object();
  (void)write_segments_json(writer, segments);  // an object is open: it cannot fail
  writer.key("tileIndex");
  writer.number_u64(0);
  writer.key("totalTiles");
  writer.number_u64(1);
  writer.key("done");
  writer.boolean(true);
  writer.end_object();
  return writer.take();
}

std::string screen_translate_source_error_json(std::string_view lang, std::string_view message) {
  JsonWriter writer;
  writer.begin_object();
  writer.key("lang");
  writer.string(lang);
  writer.key("message");
  writer.string(message);
  writer.end_object();
  return writer.take();
}

void emit_screen_translate_segments(shell::App& app, std::vector<OcrSegment> segments) {
  const std::string payload = screen_translate_segments_json(segments);
  // The payload holds its own copy of the texts, so the segments can go before the emit; clearing
  // them any earlier would send an empty array.
  segments.clear();
  (void)app.emit_json(kScreenTranslateSegmentsEvent, payload);
}

void emit_screen_translate_source_error(shell::App& app, std::string_view lang, std::string_view message) {
  (void)app.emit_json(kScreenTranslateSourceErrorEvent, screen_translate_source_error_json(lang, message));
}

}  // namespace pelu::ocr
