/*
 * Pins the numeric rules of box geometry: float ordering, the smallest enclosing box, corner
 * order, clamping and reading order. The expected values are worked out by hand and often sit on a
 * limit, such as a tie, a half or a step just under ten. Quads are compared corner by corner by
 * index, so the right rectangle with its corners in another order still fails.
 */
#include "ocr_engine/geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace ocr_engine {
namespace {

OcrQuad quad(float x0, float y0, float x1, float y1, float x2, float y2, float x3, float y3) {
  return OcrQuad{{{x0, y0}, {x1, y1}, {x2, y2}, {x3, y3}}};
}

void expect_quad(const OcrQuad& got, const OcrQuad& want, float tol = 1e-4f) {
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, tol) << "corner " << i;
    EXPECT_NEAR(got[i].y, want[i].y, tol) << "corner " << i;
  }
}

TEST(TotalOrder, OrdersSpecialValuesLikeIeeeTotalOrder) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Plain < cannot do this job: it calls -0.0 and 0.0 equal and is false for every comparison with
  // NaN. Each neighbouring pair is tested both ways, so the order must be strict.
  const std::vector<float> ascending = {-nan, -inf, -1.0f, -0.0f, 0.0f, 1e-30f, 1.0f, inf, nan};
  for (size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_TRUE(total_less(ascending[i], ascending[i + 1])) << i;
    EXPECT_FALSE(total_less(ascending[i + 1], ascending[i])) << i;
  }
}

TEST(MinAreaBox, BlockOfPixelCornersGivesItsRectangle) {
  // Every pixel of a 3 x 2 block adds its four corners, 24 points with many repeats. The far
  // corners lie at x = 3 and y = 2, so the box covers whole pixels and not just their origins.
  std::vector<OcrPoint> pts;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      for (auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {1, 1}, {0, 1}})
        pts.push_back({static_cast<float>(x + dx), static_cast<float>(y + dy)});
  const auto box = min_area_box(pts);
  ASSERT_TRUE(box);
  expect_quad(*box, quad(0, 0, 3, 0, 3, 2, 0, 2));
}

TEST(MinAreaBox, RotatedSquareComesBackOrdered) {
  // Each side of the diamond is sqrt(5*5 + 5*5) = sqrt(50) long. The fifth point is the centre and
  // must not change the box.
  const std::vector<OcrPoint> pts = {{5, 0}, {10, 5}, {5, 10}, {0, 5}, {5, 5}};
  const auto box = min_area_box(pts);
  ASSERT_TRUE(box);
  // Diamond: top-left is the left-most pair's upper corner after the x sort.
  EXPECT_NEAR(box_short_side(*box), std::sqrt(50.0f), 1e-4f);
  EXPECT_LT((*box)[0].x, (*box)[1].x + 1e-3f);
}

TEST(MinAreaBox, DegenerateSetsGiveNoBox) {
  // A box needs three distinct points that are not on one line. These sets are empty, one point
  // repeated, two points, a diagonal line, and three points of which two merge.
  const std::vector<std::vector<OcrPoint>> cases = {
      {},
      {{1, 1}, {1, 1}, {1, 1}, {1, 1}},
      {{0, 0}, {4, 3}},
      {{0, 0}, {1, 1}, {2, 2}, {3, 3}},
      {{0, 0}, {0.0005f, 0.0005f}, {1, 0}},  // near-duplicate leaves two points
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_FALSE(min_area_box(cases[i])) << "case " << i;
  // 0.001 apart in x counts as a distinct point.
  EXPECT_TRUE(min_area_box(std::vector<OcrPoint>{{0, 0}, {0.001f, 0.0005f}, {1, 0}}));
}

TEST(BoxShortSide, TakesTheLongerOfEachSidePair) {
  EXPECT_FLOAT_EQ(box_short_side(quad(0, 0, 10, 0, 10, 4, 0, 4)), 4.0f);
  // The parallel sides are 10 and 6 long, and both slanted ones are sqrt(2*2 + 4*4), about 4.47,
  // which is the result.
  EXPECT_NEAR(box_short_side(quad(0, 0, 10, 0, 8, 4, 2, 4)), std::sqrt(20.0f), 1e-5f);
}

TEST(OrderBoxCorners, BothVariants) {
  struct Case {
    OcrQuad in, plain, total;
  };
  // In the second case every y is equal. Sorting by x gives the left pair 0, 1 and the right pair
  // 2, 3; on the tie the plain variant puts the second of each pair on top, the total variant the
  // first.
  const Case cases[] = {
      {quad(10, 8, 0, 8, 0, 0, 10, 0), quad(0, 0, 10, 0, 10, 8, 0, 8), quad(0, 0, 10, 0, 10, 8, 0, 8)},
      {quad(0, 0, 1, 0, 2, 0, 3, 0), quad(1, 0, 3, 0, 2, 0, 0, 0), quad(0, 0, 2, 0, 3, 0, 1, 0)},
  };
  for (const Case& c : cases) {
    expect_quad(order_box_corners(c.in), c.plain, 0);
    // The total variant reorders its argument in place, so it works on a copy of the input.
    OcrQuad t = c.in;
    order_box_corners_total(t);
    expect_quad(t, c.total, 0);
  }
}

TEST(ClampBoxToImage, RoundsHalfAwayAndClamps) {
  // Rounding comes before clamping: 3.5 becomes 4, 49.7 becomes 50 and then 49, and -2.5 becomes
  // -3 and then 0. The largest allowed coordinate is the size minus one.
  OcrQuad q = quad(-0.6f, 3.5f, 120.2f, 49.7f, 2.5f, -2.5f, -0.3f, 10.0f);
  clamp_box_to_image(q, 100, 50);
  expect_quad(q, quad(0, 4, 99, 49, 3, 0, 0, 10), 0);
  EXPECT_TRUE(std::signbit(q[3].x)) << "-0.3 rounds to negative zero and stays";
  // NaN passes through the clamp unchanged, so clamping does not make a coordinate finite.
  q[3].x = std::numeric_limits<float>::quiet_NaN();
  clamp_box_to_image(q, 100, 50);
  EXPECT_TRUE(std::isnan(q[3].x));
}

std::vector<DetBox> boxes_at(const std::vector<OcrPoint>& firsts) {
  std::vector<DetBox> out;
  for (const OcrPoint& p : firsts) out.push_back(DetBox{quad(p.x, p.y, p.x + 5, p.y, p.x + 5, p.y + 5, p.x, p.y + 5)});
  return out;
}

TEST(SortBoxesReadingOrder, RunsOfSmallStepsAreOrderedByX) {
  struct Case {
    std::vector<OcrPoint> in, want;
  };
  // A step is measured between neighbours in y order, not from the start of the run: 100, 105, 112
  // is one run although its ends are 12 apart, and 130 starts a new one. A step of 9.9 still
  // joins, a step of exactly 10 does not.
  const Case cases[] = {
      {{{50, 100}, {10, 105}, {30, 112}, {0, 130}}, {{10, 105}, {30, 112}, {50, 100}, {0, 130}}},
      {{{50, 100}, {10, 109.9f}}, {{10, 109.9f}, {50, 100}}},
      {{{50, 100}, {10, 110}}, {{50, 100}, {10, 110}}},
      {{{10, 16}, {20, 8}, {30, 0}}, {{10, 16}, {20, 8}, {30, 0}}},
      {{{7, 1}, {7, 1}}, {{7, 1}, {7, 1}}},
  };
  for (const Case& c : cases) {
    auto boxes = boxes_at(c.in);
    for (size_t i = 0; i < boxes.size(); ++i) boxes[i].score = static_cast<float>(i);
    sort_boxes_reading_order(boxes);
    ASSERT_EQ(boxes.size(), c.want.size());
    for (size_t i = 0; i < boxes.size(); ++i) {
      EXPECT_EQ(boxes[i].quad[0].x, c.want[i].x) << i;
      EXPECT_EQ(boxes[i].quad[0].y, c.want[i].y) << i;
    }
  }
  // Equal keys keep their input order.
  auto same = boxes_at({{7, 1}, {7, 1}, {7, 1}});
  // The score records the input position, the one thing that tells these identical boxes apart
  // after the sort.
  for (size_t i = 0; i < same.size(); ++i) same[i].score = static_cast<float>(i);
  sort_boxes_reading_order(same);
  EXPECT_EQ(same[0].score, 0);
  EXPECT_EQ(same[2].score, 2);
}

}  // namespace
}  // namespace ocr_engine
