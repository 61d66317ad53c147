#include "ocr_engine/text.h"

#include <gtest/gtest.h>

#include <string>

// Every public header compiles on its own terms in one unit.
#include "ocr_engine/cancel.h"
#include "ocr_engine/catalogue.h"
#include "ocr_engine/config.h"
#include "ocr_engine/download.h"
#include "ocr_engine/engine.h"
#include "ocr_engine/inference.h"
#include "ocr_engine/ort_api.h"
#include "ocr_engine/ort_runtime.h"
#include "ocr_engine/records.h"

namespace ocr_engine {
namespace {

TEST(TextTest, TrimmedTextLength) {
  struct Case {
    std::string text;
    std::size_t expected;
  };
  const Case cases[] = {
      {"", 0},
      {"   ", 0},
      {" ab ", 2},
      {"\t\n\r\v\f", 0},
      {"\u3000", 0},             // ideographic space
      {"\u00a0", 0},             // no-break space
      {"\u200b", 3},             // zero-width space is not white space
      {"\u2028x\u205f", 1},
      {"\xef\xbb\xbfx", 4},      // a byte-order mark is not white space
      {"\xff", 1},               // invalid UTF-8 counts as text
  };
  for (const auto& c : cases) EXPECT_EQ(trimmed_text_len(c.text), c.expected) << c.text;
}

TEST(TextTest, TrimEndKeepsLeadingWhiteSpace) {
  EXPECT_EQ(trim_end_white_space(" y \t"), " y");
  EXPECT_EQ(trim_end_white_space("x\u3000\u2009"), "x");
  EXPECT_EQ(trim_end_white_space("\u3000"), "");
  EXPECT_EQ(trim_end_white_space("a\rb\r"), "a\rb");
}

}  // namespace
}  // namespace ocr_engine
