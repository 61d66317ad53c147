// The local OCR job: recognises one captured image with the shared local
// engine and returns one segment per kept line (source "quillocr"), or an
// error text. Blocks (first load, engine lock, recognition): run it on the
// blocking pool, never on an async worker. Callers: the snip command and the
// screen-translate driver.
#pragma once

#include <string>
#include <vector>

#include "ai/ocr/capture_image.h"
#include "ai/ocr/segment.h"
#include "core/result.h"
#include "ocr_engine/records.h"

namespace pelu::shell {
class App;
}

namespace pelu::ocr {

Result<std::vector<OcrSegment>> run_local_ocr_job(shell::App& app, const CaptureImage& image);

// The RGB working copy: alpha dropped, colour bytes kept as they are.
ocr_engine::RgbImage rgb_working_copy(const CaptureImage& image);

// "[ocr-timing] {w}x{h} det={}ms cls={}ms rec={}ms total={}ms lines={}".
std::string ocr_timing_line(std::uint32_t width, std::uint32_t height, const ocr_engine::OcrOutput& output);

// The kept items as segments, in order: dropped are items whose text is only
// white space, whose score is below 0.5, or whose box has no width or height.
std::vector<OcrSegment> segments_from_items(std::vector<ocr_engine::OcrTextItem> items);

}  // namespace pelu::ocr
