/*
 * Checks how recognised text boxes are merged, sorted and grouped into paragraphs. Grouping sorts
 * the boxes into reading order, joins neighbours on one line, and then joins lines that lie close
 * below each other and start at nearly the same x. Most cases sit exactly on a limit or just past
 * it, so they fix which comparisons are strict. NaN and zero sizes are included because they must
 * neither break the order nor cause false joins.
 */
#include "ai/ocr/paragraph.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pelu::ocr {
namespace {

const float kNaN = std::nanf("");

// A negative line_height means "same as the box height". Zero and NaN are passed on as given,
// since neither is less than 0, and several cases rely on that.
OcrSegment seg(std::string text, float x, float y, float w, float h, float line_height = -1) {
  OcrSegment s;
  s.text = std::move(text);
  s.bbox = {x, y, w, h};
  s.lineHeight = line_height < 0 ? h : line_height;
  s.confidence = 0.9f;
  return s;
}

std::vector<std::string> texts(const std::vector<OcrSegment>& segments) {
  std::vector<std::string> out;
  for (const auto& s : segments) out.push_back(s.text);
  return out;
}

TEST(Paragraph, MergeSegment) {
  OcrSegment target = seg("world", 100, 10, 50, 20, 20);
  target.bg = "#ffffff";
  target.confidence = 0.7f;
  OcrSegment source = seg("hello", 20, 5, 60, 30, 24);
  source.bg = "#000000";
  source.source = kSourceWindows;
  // With true the source text goes in front. The box becomes the union: x from 20 to max(150, 80)
  // = 150 gives width 130, and y from 5 to max(30, 35) = 35 gives height 30. The line height is
  // the larger one, while colour, confidence and source stay the target's.
  merge_segment(target, source, true);
  EXPECT_EQ(target.text, "hello world");
  EXPECT_FLOAT_EQ(target.bbox.x, 20);
  EXPECT_FLOAT_EQ(target.bbox.y, 5);
  EXPECT_FLOAT_EQ(target.bbox.w, 130);
  EXPECT_FLOAT_EQ(target.bbox.h, 30);
  EXPECT_FLOAT_EQ(target.lineHeight, 24);
  EXPECT_EQ(target.bg, "#ffffff");
  EXPECT_EQ(*target.confidence, 0.7f);
  EXPECT_STREQ(target.source, kSourceLocal);

  OcrSegment spaced = seg("a ", 0, 0, 1, 1);
  // The separating blank is added without looking at the texts, so "a " plus an empty text ends in
  // two blanks.
  merge_segment(spaced, seg("", 0, 0, 1, 1), false);
  EXPECT_EQ(spaced.text, "a  ");
  OcrSegment nan_height = seg("a", 0, 0, 1, 1, 5);
  merge_segment(nan_height, seg("b", 0, 0, 1, 1, kNaN), false);
  EXPECT_FLOAT_EQ(nan_height.lineHeight, 5);  // maxNum ignores the NaN
}

TEST(Paragraph, ReadingOrderIsStable) {
  std::vector<OcrSegment> list = {seg("c", 5, 20, 1, 1), seg("a", 9, 10, 1, 1), seg("b2", kNaN, 10, 1, 1),
                                  seg("b1", 3, 10, 1, 1), seg("d", 1, 20, 1, 1), seg("e", 1, 20, 1, 1)};
  sort_segments_reading_order(list);
  // y 10 first; among them x: a(9) vs b2(NaN) equal, b1(3) before a; the NaN stays beside its neighbours.
  EXPECT_EQ(texts(list)[3], "d");
  // d and e have equal positions and keep their input order. The first three places are not
  // asserted, because NaN counts as equal to both neighbours and their order is then not fixed by
  // the coordinates.
  EXPECT_EQ(texts(list)[4], "e");
  EXPECT_EQ(texts(list)[5], "c");
  std::vector<OcrSegment> ties = {seg("1", 0, 0, 1, 1), seg("2", 0, 0, 1, 1), seg("3", 0, 0, 1, 1)};
  sort_segments_reading_order(ties);
  EXPECT_EQ(texts(ties), (std::vector<std::string>{"1", "2", "3"}));
}

TEST(Paragraph, LineJoins) {
  // Boxes join on a line when they overlap vertically by at least half and the gap is strictly
  // below the line height. With height 20, an overlap of 10 joins and 9.5 does not. The gap limit
  // is at least 1, so tiny or NaN heights still allow a gap of 0.5. In the case with A, C and B, C
  // joins A first over a gap of 15, and B, one pixel lower, is appended after them although it
  // lies between them.
  const struct {
    const char* name;
    std::vector<OcrSegment> input;
    std::vector<std::string> expected;
  } cases[] = {
      {"gap 5 joins", {seg("A", 10, 0, 40, 20), seg("B", 55, 0, 35, 20)}, {"A B"}},
      {"gap exactly 20 stays apart", {seg("A", 10, 0, 40, 20), seg("B", 70, 0, 35, 20)}, {"A", "B"}},
      {"left box is put first", {seg("right", 100, 0, 40, 20), seg("left", 20, 1, 70, 20)}, {"left right"}},
      {"joining order, not position",
       {seg("A", 0, 0, 10, 20), seg("C", 25, 0, 10, 20), seg("B", 15, 1, 10, 20)},
       {"A C B"}},
      {"half overlap joins", {seg("A", 0, 0, 10, 20), seg("B", 12, 10, 10, 20)}, {"A B"}},
      {"less than half overlap", {seg("A", 0, 0, 10, 20), seg("B", 12, 10.5f, 10, 20)}, {"A", "B"}},
      {"tiny line heights: bound 1", {seg("A", 0, 0, 10, 20, 0.2f), seg("B", 10.5f, 0, 10, 20, 0.3f)}, {"A B"}},
      {"tiny line heights: gap 1 apart", {seg("A", 0, 0, 10, 20, 0.2f), seg("B", 11, 0, 10, 20, 0.3f)}, {"A", "B"}},
      {"NaN line height on one side", {seg("A", 0, 0, 10, 20, kNaN), seg("B", 25, 0, 10, 20, 20)}, {"A B"}},
      {"NaN line heights on both sides", {seg("A", 0, 0, 10, 20, kNaN), seg("B", 10.5f, 0, 10, 20, kNaN)}, {"A B"}},
      {"zero height never joins", {seg("A", 0, 0, 10, 0), seg("B", 11, 0, 10, 20)}, {"A", "B"}},
  };
  for (const auto& c : cases) {
    // The second pass must not merge these: give the groups distinct x runs.
    auto result = group_paragraphs(c.input);
    EXPECT_EQ(texts(result), c.expected) << c.name;
  }
  auto joined = group_paragraphs({seg("A", 10, 0, 40, 20), seg("B", 55, 0, 35, 20)});
  ASSERT_EQ(joined.size(), 1u);
  // The union runs from 10 to 90, so the gap of 5 is part of the width of 80.
  EXPECT_FLOAT_EQ(joined[0].bbox.x, 10);
  EXPECT_FLOAT_EQ(joined[0].bbox.w, 80);
}

TEST(Paragraph, ParagraphJoins) {
  // A line continues a paragraph when its gap to the line before is strictly below half that
  // line's height and its indent is at most half. With height 20, an indent of 10 joins and 10.5
  // does not, while a gap of 10 already separates. A previous height of 0 or NaN leaves no gap
  // that passes. In the last case c is 16 from a but only 8 from b, so it joins.
  const struct {
    const char* name;
    std::vector<OcrSegment> input;
    std::vector<std::string> expected;
  } cases[] = {
      {"close aligned lines", {seg("one", 0, 0, 100, 20), seg("two", 2, 25, 90, 20), seg("three", 0, 50, 80, 20)},
       {"one two three"}},
      {"indent exactly half joins", {seg("a", 0, 0, 100, 20), seg("b", 10, 25, 90, 20)}, {"a b"}},
      {"indent over half", {seg("a", 0, 0, 100, 20), seg("b", 10.5f, 25, 90, 20)}, {"a", "b"}},
      {"gap exactly half starts anew", {seg("a", 0, 0, 100, 20), seg("b", 0, 30, 100, 20)}, {"a", "b"}},
      {"overlapping lines count gap 0", {seg("a", 0, 0, 100, 20), seg("b", 0, 11, 100, 20)}, {"a b"}},
      {"small horizontal overlap", {seg("a", 0, 0, 100, 20), seg("b", 9, 25, 10, 20, 20)}, {"a b"}},
      {"zero previous line height", {seg("a", 0, 0, 100, 20, 0), seg("b", 0, 20, 100, 20)}, {"a", "b"}},
      {"NaN previous line height", {seg("a", 0, 0, 100, 20, kNaN), seg("b", 0, 20, 100, 20)}, {"a", "b"}},
      {"zero width line alone", {seg("a", 0, 0, 0, 20), seg("b", 0, 25, 100, 20)}, {"a", "b"}},
      {"compared with the line before, not the paragraph",
       {seg("a", 0, 0, 100, 20), seg("b", 8, 25, 100, 20), seg("c", 16, 50, 100, 20)},
       {"a b c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(group_paragraphs(c.input)), c.expected) << c.name;
}

TEST(Paragraph, EmptySingleAndFounderFields) {
  EXPECT_TRUE(group_paragraphs({}).empty());
  // NaN and a negative width must not lose a lone segment; with no neighbour it comes out as a
  // paragraph of its own.
  OcrSegment single = seg("x", kNaN, 3, -1, 2);
  single.bg = "#123456";
  auto one = group_paragraphs({single});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].text, "x");
  EXPECT_EQ(one[0].bg, "#123456");

  OcrSegment first = seg("first", 0, 0, 100, 20);
  first.bg = "#111111";
  first.confidence = 0.6f;
  OcrSegment second = seg("second", 0, 22, 100, 20);
  second.bg = "#222222";
  second.confidence = 0.99f;
  second.source = kSourceWindows;
  // Passed in reverse order on purpose: sorting puts "first" on top, and the paragraph takes its
  // colour, confidence and source from that line. The gap is 2, below the limit of 10, and the
  // joined box runs from 0 to 42.
  auto grouped = group_paragraphs({second, first});
  ASSERT_EQ(grouped.size(), 1u);
  EXPECT_EQ(grouped[0].text, "first second");
  EXPECT_EQ(grouped[0].bg, "#111111");
  EXPECT_EQ(*grouped[0].confidence, 0.6f);
  EXPECT_STREQ(grouped[0].source, kSourceLocal);
  EXPECT_FLOAT_EQ(grouped[0].bbox.h, 42);
}

}  // namespace
}  // namespace pelu::ocr
