#include "ocr_engine/db_postprocess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ocr_engine {
namespace {

struct Map {
  size_t w, h;
  std::vector<float> p;
  Map(size_t w_, size_t h_, float fill = 0.0f) : w(w_), h(h_), p(w_ * h_, fill) {}
  void fill(size_t x0, size_t y0, size_t x1, size_t y1, float v) {
    for (size_t y = y0; y < y1; ++y)
      for (size_t x = x0; x < x1; ++x) p[y * w + x] = v;
  }
  ProbabilityMap view() const { return {p.data(), w, h}; }
};

std::vector<TextComponent> components_of(const Map& m, float thresh = 0.3f) {
  OcrCancelToken token;
  const auto mask = text_mask(m.view(), thresh, token);
  std::vector<TextComponent> out;
  const auto done = label_components(m.view(), mask.value(), token, [&](const TextComponent& c) {
    out.push_back(c);
    return false;
  });
  EXPECT_TRUE(done.ok());
  return out;
}

TEST(TextMask, DilatesOneCellRightAndDown) {
  Map m(5, 4);
  m.p[1 * 5 + 1] = 0.9f;   // inside: four cells
  m.p[3 * 5 + 4] = 0.9f;   // last row and column: itself only
  m.p[0 * 5 + 4] = 0.3f;   // equal to the threshold: background
  OcrCancelToken token;
  const auto mask = text_mask(m.view(), 0.3f, token);
  ASSERT_TRUE(mask.ok());
  const std::vector<uint8_t> want = {0, 0, 0, 0, 0,  //
                                     0, 1, 1, 0, 0,  //
                                     0, 1, 1, 0, 0,  //
                                     0, 0, 0, 0, 1};
  EXPECT_EQ(mask.value(), want);
  token.cancel();
  EXPECT_TRUE(text_mask(m.view(), 0.3f, token).error().is_cancelled());
}

TEST(LabelComponents, EightConnectedRegionsInScanOrder) {
  Map m(10, 10);
  m.p[2 * 10 + 2] = 0.8f;
  m.p[4 * 10 + 4] = 0.6f;  // dilated squares touch the first at a corner
  m.p[1 * 10 + 8] = 0.9f;  // a second region, seeded earlier in scan order
  const auto comps = components_of(m);
  ASSERT_EQ(comps.size(), 2u);
  EXPECT_EQ(comps[0].pixels.front(), (std::pair<size_t, size_t>{8, 1}));
  EXPECT_EQ(comps[0].pixels.size(), 4u);
  const TextComponent& joined = comps[1];
  EXPECT_EQ(joined.pixels.size(), 8u);
  EXPECT_EQ(joined.pixels.front(), (std::pair<size_t, size_t>{2, 2}));
  EXPECT_EQ(joined.min_x, 2u);
  EXPECT_EQ(joined.max_x, 5u);
  EXPECT_EQ(joined.max_y, 5u);
  EXPECT_EQ(joined.positive_count, 2u);
  EXPECT_FLOAT_EQ(joined.positive_prob_sum, 0.8f + 0.6f);
}

TEST(LabelComponents, StopsWhenTheBoxStageSaysSo) {
  Map m(20, 4);
  for (size_t x = 0; x < 20; x += 4) m.p[x] = 0.9f;
  OcrCancelToken token;
  const auto mask = text_mask(m.view(), 0.3f, token);
  int seen = 0;
  ASSERT_TRUE(label_components(m.view(), mask.value(), token, [&](const TextComponent&) { return ++seen == 2; }).ok());
  EXPECT_EQ(seen, 2);
}

TEST(PolygonScore, MeanOverTheCoveredCells) {
  Map m(20, 10, 0.1f);
  m.fill(2, 2, 12, 6, 0.7f);
  const OcrQuad inner{{{2, 2}, {12, 2}, {12, 6}, {2, 6}}};
  // The fill covers columns 2..12 (ceil to floor, both included) of rows 2..5,
  // so one column of 0.1 joins ten of 0.7.
  EXPECT_NEAR(polygon_score(m.view(), inner), (10 * 0.7f + 0.1f) / 11.0f, 1e-5f);
  const OcrQuad outside{{{30, 30}, {40, 30}, {40, 35}, {30, 35}}};
  EXPECT_EQ(polygon_score(m.view(), outside), 0.0f);
}

TEST(UnclipBox, GrowsEveryEdgeByAreaOverPerimeter) {
  const OcrQuad r{{{0, 0}, {10, 0}, {10, 4}, {0, 4}}};
  const auto grown = unclip_box(r, 1.6f);
  ASSERT_TRUE(grown);
  const float d = 40.0f * 1.6f / 28.0f;
  const OcrQuad want{{{-d, -d}, {10 + d, -d}, {10 + d, 4 + d}, {-d, 4 + d}}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR((*grown)[i].x, want[i].x, 1e-4f);
    EXPECT_NEAR((*grown)[i].y, want[i].y, 1e-4f);
  }
  // The same box listed counter-clockwise grows outward too.
  const OcrQuad ccw{{{0, 0}, {0, 4}, {10, 4}, {10, 0}}};
  EXPECT_NEAR((*unclip_box(ccw, 1.6f))[0].x, -d, 1e-4f);
  EXPECT_FALSE(unclip_box(OcrQuad{{{1, 1}, {1, 1}, {1, 1}, {1, 1}}}, 1.6f));
}

std::optional<DetBox> box_of(const Map& m, const BoxSettings& s) {
  const auto comps = components_of(m);
  EXPECT_EQ(comps.size(), 1u);
  OcrCancelToken token;
  const auto mask = text_mask(m.view(), 0.3f, token);
  return box_from_component(comps[0], m.view(), mask.value(), s, 1.0f, 1.0f, static_cast<uint32_t>(m.w),
                            static_cast<uint32_t>(m.h));
}

TEST(BoxFromComponent, ThresholdsOnScoreAndSize) {
  // A map that is text everywhere: one component, polygon score 0.5.
  const Map uniform(60, 30, 0.5f);
  BoxSettings s;
  s.box_thresh = 0.5f;  // equal to the component score: passes
  const auto box = box_of(uniform, s);
  ASSERT_TRUE(box);
  const OcrQuad want{{{0, 0}, {59, 0}, {59, 29}, {0, 29}}};  // grown, then clamped
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(box->quad[i].x, want[i].x);
    EXPECT_EQ(box->quad[i].y, want[i].y);
  }
  EXPECT_FLOAT_EQ(box->score, 0.5f);
  s.box_thresh = 0.50001f;
  EXPECT_FALSE(box_of(uniform, s));

  // Region width against min_size: 1 + 1 dilated column is too narrow for 3,
  // 2 + 1 passes.
  s = BoxSettings{};
  s.box_thresh = 0.3f;
  Map narrow(60, 30);
  narrow.fill(10, 10, 11, 25, 0.9f);
  EXPECT_FALSE(box_of(narrow, s));
  narrow.fill(10, 10, 12, 25, 0.9f);
  EXPECT_TRUE(box_of(narrow, s));
}

TEST(MapBoxToSource, RemovesLetterboxAndScales) {
  OcrQuad q{{{10, 5}, {50, 5}, {50, 300}, {10, 300}}};
  map_box_to_source(q, 172, 0.5f, 0.625f, 1000, 20);
  EXPECT_FLOAT_EQ(q[0].x, 5.0f);
  EXPECT_FLOAT_EQ(q[0].y, 0.0f);   // in the rows added above
  EXPECT_FLOAT_EQ(q[2].y, 19.0f);  // below the image: last row
  q[1].y = std::nanf("");
  map_box_to_source(q, 0, 1, 1, 1000, 20);
  EXPECT_TRUE(std::isnan(q[1].y));
}

}  // namespace
}  // namespace ocr_engine
