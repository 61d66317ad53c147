// Paragraph grouping of recognised boxes: boxes side by side on one visual
// line become line segments, and consecutive left-aligned, overlapping, close
// lines become paragraph segments. Pure computation on the list it is given;
// called by the screen-translate driver once per capture, after backdrop
// colours and the capture offset.
#pragma once

#include <vector>

#include "ai/ocr/segment.h"

namespace pelu::ocr {

// Stable: ascending by bbox.y; where the two y values are equal or either is
// NaN, ascending by bbox.x (a NaN x compares as equal). The comparison is not
// a strict weak ordering, so this is an insertion-style stable sort of our
// own, not std::stable_sort.
void sort_segments_reading_order(std::vector<OcrSegment>& segments);

// Joins `source` into `target`: the texts with one space between (source's
// first when `prepend`), the union of the boxes, the larger lineHeight;
// target's confidence, bg and source stay.
void merge_segment(OcrSegment& target, const OcrSegment& source, bool prepend);

// Lines, then paragraphs, in reading order; an empty list comes back unchanged.
std::vector<OcrSegment> group_paragraphs(std::vector<OcrSegment> segments);

}  // namespace pelu::ocr
