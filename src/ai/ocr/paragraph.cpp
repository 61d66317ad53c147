#include "ai/ocr/paragraph.h"

#include <cmath>
#include <utility>

namespace pelu::ocr {
namespace {

// fmin and fmax are IEEE minNum and maxNum: a NaN operand is ignored.
float right_of(const OcrSegment& s) { return s.bbox.x + s.bbox.w; }
float bottom_of(const OcrSegment& s) { return s.bbox.y + s.bbox.h; }
float clamp_at_zero(float v) { return std::fmax(v, 0.0f); }

bool reads_before(const OcrSegment& a, const OcrSegment& b) {
  if (a.bbox.y < b.bbox.y) return true;
  if (a.bbox.y > b.bbox.y) return false;
  return a.bbox.x < b.bbox.x;  // equal or unordered y values; a NaN x compares as equal
}

// Top-down merge sort: the right element goes first only when it reads
// strictly before the left one, so equal elements keep their order.
void merge_sort(std::vector<OcrSegment>& items, std::vector<OcrSegment>& scratch, std::size_t begin,
                std::size_t end) {
  if (end - begin < 2) return;
  const std::size_t middle = begin + (end - begin) / 2;
  merge_sort(items, scratch, begin, middle);
  merge_sort(items, scratch, middle, end);
  std::size_t left = begin, right = middle, out = begin;
  while (left < middle && right < end) {
    scratch[out++] = reads_before(items[right], items[left]) ? std::move(items[right++]) : std::move(items[left++]);
  }
  while (left < middle) scratch[out++] = std::move(items[left++]);
  while (right < end) scratch[out++] = std::move(items[right++]);
  for (std::size_t i = begin; i < end; ++i) items[i] = std::move(scratch[i]);
}

bool joins_line(const OcrSegment& s, const OcrSegment& g) {
  const float m = std::fmin(s.bbox.h, g.bbox.h);
  if (!(m > 0.0f)) return false;
  const float overlap = clamp_at_zero(std::fmin(bottom_of(s), bottom_of(g)) - std::fmax(s.bbox.y, g.bbox.y));
  if (!(overlap >= 0.5f * m)) return false;
  const float gap = clamp_at_zero(std::fmax(g.bbox.x - right_of(s), s.bbox.x - right_of(g)));
  return gap < std::fmax(std::fmin(s.lineHeight, g.lineHeight), 1.0f);
}

bool continues_paragraph(const OcrSegment& previous, const OcrSegment& next) {
  const float mw = std::fmin(previous.bbox.w, next.bbox.w);
  if (!(mw > 0.0f)) return false;
  const float half = 0.5f * previous.lineHeight;
  if (!(std::fabs(next.bbox.x - previous.bbox.x) <= half)) return false;
  const float overlap =
      clamp_at_zero(std::fmin(right_of(previous), right_of(next)) - std::fmax(previous.bbox.x, next.bbox.x));
  if (!(overlap >= 0.5f * mw)) return false;
  return clamp_at_zero(next.bbox.y - bottom_of(previous)) < half;
}

}  // namespace

void sort_segments_reading_order(std::vector<OcrSegment>& segments) {
  std::vector<OcrSegment> scratch(segments.size());
  merge_sort(segments, scratch, 0, segments.size());
}

void merge_segment(OcrSegment& target, const OcrSegment& source, bool prepend) {
  if (prepend) {
    target.text = source.text + " " + target.text;
  } else {
    target.text.reserve(target.text.size() + 1 + source.text.size());
    target.text += ' ';
    target.text += source.text;
  }
  const float left = std::fmin(target.bbox.x, source.bbox.x);
  const float top = std::fmin(target.bbox.y, source.bbox.y);
  const float right = std::fmax(right_of(target), right_of(source));
  const float bottom = std::fmax(bottom_of(target), bottom_of(source));
  target.bbox = {left, top, right - left, bottom - top};
  target.lineHeight = std::fmax(target.lineHeight, source.lineHeight);
}

std::vector<OcrSegment> group_paragraphs(std::vector<OcrSegment> segments) {
  if (segments.empty()) return segments;
  if (segments.size() > 1) sort_segments_reading_order(segments);

  // Pass 1: boxes side by side on one visual line.
  std::vector<OcrSegment> lines;
  lines.reserve(segments.size());
  for (OcrSegment& segment : segments) {
    bool joined = false;
    for (OcrSegment& group : lines) {
      if (!joins_line(segment, group)) continue;
      merge_segment(group, segment, group.bbox.x > segment.bbox.x);
      joined = true;
      break;
    }
    if (!joined) lines.push_back(std::move(segment));
  }
  if (lines.size() > 1) sort_segments_reading_order(lines);

  // Pass 2: each line against the one before it, by that line's own box.
  // A moved-from line keeps its box and line height, which is all the next
  // comparison reads of it.
  std::vector<OcrSegment> paragraphs;
  paragraphs.reserve(lines.size());
  OcrSegment paragraph = std::move(lines[0]);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const OcrSegment& previous = lines[i - 1];
    if (continues_paragraph(previous, lines[i])) {
      merge_segment(paragraph, lines[i], false);
    } else {
      paragraphs.push_back(std::move(paragraph));
      paragraph = std::move(lines[i]);
    }
  }
  paragraphs.push_back(std::move(paragraph));
  return paragraphs;
}

}  // namespace pelu::ocr
