/*
 * Pins how OCR errors are layered, printed and carried in results. A context call puts a new layer
 * in front of an existing error, so plain() shows just the outermost text while alternate() joins
 * the layers, outermost first, with ": ". Results and statuses are built straight from a value or
 * an error and are tested with ok() before either is read.
 */
#include "ocr_engine/error.h"

#include <gtest/gtest.h>

namespace ocr_engine {
namespace {

TEST(OcrErrorTest, RendersPlainAndAlternate) {
  auto inner = OcrError::message("det.std[1] must not be 0");
  auto outer = OcrError::context("invalid OCR config", std::move(inner));
  EXPECT_EQ(outer.plain(), "invalid OCR config");
  EXPECT_EQ(outer.alternate(), "invalid OCR config: det.std[1] must not be 0");
  EXPECT_EQ(outer.kind(), OcrError::Kind::Context);

  // Wrapping consumes outer, so it is not read again. The chain is now stage, config, message:
  // three layers, with the newest at index 0.
  auto deep = std::move(outer).with_context("failed to initialize detection stage");
  EXPECT_EQ(deep.alternate(), "failed to initialize detection stage: invalid OCR config: det.std[1] must not be 0");
  ASSERT_EQ(deep.chain().size(), 3u);

  auto io = OcrError::io_context("failed to read model file /x", "No such file or directory");
  EXPECT_EQ(io.alternate(), "failed to read model file /x: No such file or directory");
  EXPECT_EQ(io.chain()[1].kind, OcrError::Kind::Io);

  auto http = OcrError::http_context("failed to download a from b", {"request failed", "connection refused"});
  EXPECT_EQ(http.alternate(), "failed to download a from b: request failed: connection refused");
}

TEST(OcrErrorTest, CancellationIsTestedByKindNotText) {
  const auto cancelled = OcrError::cancelled();
  EXPECT_EQ(cancelled.plain(), "OCR operation was cancelled");
  EXPECT_EQ(cancelled.alternate(), "OCR operation was cancelled");
  EXPECT_TRUE(cancelled.is_cancelled());
  // The same words as a real cancellation, but a different kind, so neither counts as one.
  EXPECT_FALSE(OcrError::message("OCR operation was cancelled").is_cancelled());
  EXPECT_FALSE(OcrError::runtime("OCR operation was cancelled").is_cancelled());
}

TEST(OcrResultTest, HoldsValueOrError) {
  OcrResult<int> good = 3;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 3);
  OcrResult<int> bad = OcrError::message("nope");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().plain(), "nope");
  // A default-built status means success.
  OcrStatus fine;
  EXPECT_TRUE(fine.ok());
  OcrStatus failed = OcrError::shape("bad shape");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.take_error().plain(), "bad shape");
}

}  // namespace
}  // namespace ocr_engine
