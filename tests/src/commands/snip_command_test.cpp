/*
 * Checks a snip from the request to the result in the main panel. The command hides the overlay,
 * scales the rectangle by the overlay's factor, captures it, has the text recognised and sends
 * "ocr-result" to the main window. If the setting allows it the system recognizer goes first, and
 * the local engine steps in when that yields nothing. A failed recognition or capture also reaches
 * the panel as text, but only a failed capture makes the command itself fail. The last tests call
 * the building of the result and the choice of the screen directly.
 */
#include "commands/snip_command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>

#include "ai/ocr/screen_translate.h"
#include "platform/system_ocr.h"
#include "runtime/async_runtime.h"
#include "store/backend_settings.h"
#include "store/settings_store.h"
#include "support/capture_fakes.h"
#include "support/capture_test_app.h"

namespace pelu::commands::capture {
namespace {

using ocr::CaptureImage;
using ocr::OcrSegment;
using testing::FakeScreenCapture;
using testing::HeadlessApp;
using testing::recognised_line;

// A system recognizer with one recognised line per call, or none.
struct FakeSystemOcr : platform::SystemOcr {
  // When false the language list is empty but still a successful answer, so this plays a system
  // without languages and not an error.
  bool has_language = true;
  // When false the recognition succeeds with no lines.
  bool finds_text = true;
  std::atomic<int> recognitions{0};
  Result<std::vector<Result<std::string>>> recognizer_languages() override {
    if (!has_language) return std::vector<Result<std::string>>{};
    return std::vector<Result<std::string>>{std::string("en-US")};
  }
  // Far above the 6x7 snips used here, so the size limit plays no part in these tests.
  Result<std::uint32_t> max_image_dimension() override { return 4096u; }
  Result<platform::OcrResult> recognize(const platform::SoftwareBitmap&) override {
    ++recognitions;
    platform::OcrResult result;
    std::vector<platform::OcrLine> lines;
    if (finds_text) {
      platform::OcrLine found;
      platform::OcrWord word;
      word.text = std::string("System");
      word.bounding_rect = platform::OcrWordRect{1, 1, 30, 8};
      found.words = std::vector<platform::OcrWord>{word};
      lines.push_back(found);
    }
    result.lines = lines;
    return result;
  }
};

class SnipCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The second line stands to the right of the first; the tests expect the texts joined as
    // "Hello world".
    engine_.answer = std::vector<OcrSegment>{recognised_line("Hello", 1, 2), recognised_line("world", 50, 2)};
    start();
  }
  void TearDown() override { store::forget_settings_store(*app_->app().paths().app_config_dir); }

  // Leaving out "sniper" gives an application without the overlay, so there is no scale to read;
  // leaving out "main" gives one without a panel to receive the result.
  void start(bool with_sniper = true, bool with_main = true) {
    std::vector<std::string> labels;
    if (with_main) labels.push_back("main");
    if (with_sniper) labels.push_back("sniper");
    // The store of the application replaced here must not write into its removed folder later.
    if (app_) store::forget_settings_store(*app_->app().paths().app_config_dir);
    // Takes the capture_ of this moment, so a case that needs another fake swaps it in before
    // calling start(). Unlike the recorded events, engine_.images is not emptied here.
    app_ = testing::start_capture_app(capture_, engine_, labels);
    ASSERT_TRUE(app_);
  }

  void set_setting(const char* key, Json value) { testing::set_setting(app_->app(), key, std::move(value)); }

  shell::headless::Answer snip(Json args = {{"x", 10}, {"y", 20}, {"width", 6}, {"height", 7}}) {
    // Called in the name of "sniper" even by the test that creates no such window.
    return app_->invoke("process_snipe", std::move(args), "sniper");
  }

  // The "ocr-result" payloads that reached the main page, in order.
  std::vector<Json> results() {
    std::vector<Json> out;
    // Reads what the page received and not what the shell recorded, so the delivery is checked as
    // well.
    for (const auto& event : app_->shell->page_events("main")) {
      if (event["event"] == "ocr-result") out.push_back(event["payload"]);
    }
    return out;
  }

  std::vector<std::string> requests() {
    // "window.destroy" is listed so that an overlay destroyed instead of hidden would show up in
    // the comparisons.
    return testing::window_requests(*app_->shell, {"window.destroy", "window.hide", "window.show", "window.set_focus"});
  }

  std::shared_ptr<FakeScreenCapture> capture_ = std::make_shared<FakeScreenCapture>();
  testing::FakeLocalEngine engine_;
  std::unique_ptr<HeadlessApp> app_;
};

TEST_F(SnipCommand, CapturesThePhysicalRectangleAndHandsTheTextToTheMainPanel) {
  testing::set_scale_factor(*app_->shell, "sniper", 1.5);
  // At capture time the overlay is put away already (hidden, kept for the next snip).
  std::atomic<bool> sniper_gone_at_capture{false};
  // Runs a check at the very moment of the capture and then hands over to the fake, which goes on
  // recording and answering as usual.
  struct Probe : FakeScreenCapture {
    std::function<void()> before;
    Result<CaptureImage> capture_area(const platform::CaptureScreen& s, const platform::CaptureArea& a) override {
      before();
      return FakeScreenCapture::capture_area(s, a);
    }
  };
  auto probe = std::make_shared<Probe>();
  probe->before = [&] {
    auto sniper = app_->app().get_window("sniper");
    auto shown = sniper->is_visible();
    // True only if the visibility could be read and the window is not visible, so a failed query
    // does not count as hidden. The flag is atomic because the capture need not run on the test's
    // thread.
    sniper_gone_at_capture = shown.ok() && !*shown;
  };
  // Takes the place of the layer given in start(), so it must come before the snip. The records
  // are cleared after it, so that only the requests of the snip remain.
  app_->app().manage<platform::ScreenCapture>(probe);
  app_->shell->clear_records();

  ::testing::internal::CaptureStdout();
  auto answer = snip();
  const std::string out = testing::debug_lines(::testing::internal::GetCapturedStdout());
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, Json(nullptr));
  // Scale 1.5 turns 6x7 at 10,20 into 9x10 at 15,30; the height of 10.5 becomes 10.
  EXPECT_EQ(out, "DEBUG: Sniper Capture - Logical: 6x7@10,20 Physical: 9x10@15,30\n");
  EXPECT_TRUE(sniper_gone_at_capture);

  ASSERT_EQ(probe->captures().size(), 1u);
  EXPECT_EQ(probe->captures()[0].screen, (platform::CaptureScreen{0, 0, 1920, 1080}));
  EXPECT_EQ(probe->captures()[0].area, (platform::CaptureArea{15, 30, 9, 10}));
  ASSERT_EQ(engine_.images.size(), 1u);
  const auto& image = engine_.images[0];
  ASSERT_EQ(image.width, 9u);
  ASSERT_EQ(image.height, 10u);
  // The last pixel of 9x10 at 15,30 is 23,39. Comparing both ends catches a wrong offset as well
  // as a wrong row length.
  const auto first = testing::desktop_pixel(15, 30), last = testing::desktop_pixel(23, 39);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), image.pixels.begin()));
  EXPECT_TRUE(std::equal(last.begin(), last.end(), image.pixels.end() - 4));
  EXPECT_EQ(engine_.off_pool, 0);

  // The main window is shown and focused before the result is sent to it.
  EXPECT_EQ(requests(), (std::vector<std::string>{"window.hide sniper", "window.show main", "window.set_focus main",
                                                  "event ocr-result"}));
  auto events = app_->shell->records_of("event");
  ASSERT_EQ(events.size(), 1u);
  // Compared as raw text, so member order and number form count too. The boxes stay in the
  // picture's own pixels, not moved by 15,30; the scale factor goes along with them.
  EXPECT_EQ(events[0].detail["payload_json"],
            "{\"full_text\":\"Hello world\",\"segments\":["
            "{\"text\":\"Hello\",\"bbox\":{\"x\":1.0,\"y\":2.0,\"w\":40.0,\"h\":12.0},\"lineHeight\":12.0,"
            "\"confidence\":0.93,\"bg\":null,\"source\":\"quillocr\"},"
            "{\"text\":\"world\",\"bbox\":{\"x\":50.0,\"y\":2.0,\"w\":40.0,\"h\":12.0},\"lineHeight\":12.0,"
            "\"confidence\":0.93,\"bg\":null,\"source\":\"quillocr\"}],\"scale_factor\":1.5}");
}

TEST_F(SnipCommand, WithoutAnOverlayTheScaleIsOneAndNothingIsDestroyed) {
  start(/*with_sniper=*/false);
  ::testing::internal::CaptureStdout();
  auto answer = snip({{"x", -3}, {"y", 20}, {"width", 6}, {"height", 7}});
  const std::string out = testing::debug_lines(::testing::internal::GetCapturedStdout());
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(out, "DEBUG: Sniper Capture - Logical: 6x7@-3,20 Physical: 6x7@-3,20\n");
  EXPECT_TRUE(app_->shell->records_of("window.destroy").empty());
  // A negative corner goes to the capture unchanged; the screen keeps what lies on it.
  ASSERT_EQ(capture_->captures().size(), 1u);
  EXPECT_EQ(capture_->captures()[0].area, (platform::CaptureArea{-3, 20, 6, 7}));
  ASSERT_EQ(engine_.images.size(), 1u);
  // The columns from -3 to 2 are asked for and only 0 to 2 lie on the screen, which leaves 3 of 6.
  EXPECT_EQ(engine_.images[0].width, 3u);
  ASSERT_EQ(results().size(), 1u);
  EXPECT_EQ(results()[0]["scale_factor"], 1.0);
}

// A fraction, a negative width and a missing height are each refused while the arguments are read,
// so no call reaches the screen.
TEST_F(SnipCommand, ArgumentsOutOfRangeAreRefusedBeforeTheOverlayGoes) {
  for (Json args : {Json{{"x", 1.5}, {"y", 0}, {"width", 6}, {"height", 7}},
                    Json{{"x", 0}, {"y", 0}, {"width", -6}, {"height", 7}}, Json{{"x", 0}, {"y", 0}, {"width", 6}}}) {
    auto answer = snip(args);
    EXPECT_FALSE(answer.ok) << args.dump();
  }
  EXPECT_TRUE(app_->shell->records_of("window.destroy").empty());
  EXPECT_TRUE(capture_->calls().empty());
}

// A failed recognition is a result for the panel, not a failure of the command: the answer is ok
// and null, and the text stands in full_text with no segments.
TEST_F(SnipCommand, LocalFailureReachesThePanelAsOcrError) {
  engine_.answer = Err{"engine lock: poisoned lock: another task failed inside"};
  auto answer = snip();
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, Json(nullptr));
  auto events = app_->shell->records_of("event");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].detail["payload_json"],
            "{\"full_text\":\"OCR Error: engine lock: poisoned lock: another task failed inside\",\"segments\":[],"
            "\"scale_factor\":1.0}");
}

// Here the caller gets the plain error and the panel the same text behind "OCR Error: ". The panel
// is shown as after a good snip, because the overlay has been put away by then and the user would
// otherwise see nothing. With a 10x10 screen the default snip at 10,20 lies wholly outside.
TEST_F(SnipCommand, CaptureFailuresAfterTheOverlayIsGoneAlsoReachThePanel) {
  struct Case {
    const char* name;
    std::function<void(FakeScreenCapture&)> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no screen", [](FakeScreenCapture& c) { c.screen_list = std::vector<platform::CaptureScreen>{}; },
       "No screen found"},
      {"listing fails", [](FakeScreenCapture& c) { c.screen_list = Err{"XOpenDisplay failed: cannot open display ':9'"}; },
       "XOpenDisplay failed: cannot open display ':9'"},
      {"area off the screen", [](FakeScreenCapture& c) { c.screen_list = std::vector<platform::CaptureScreen>{{0, 0, 10, 10}}; },
       "Area size is invalid"},
      {"capture fails", [](FakeScreenCapture& c) { c.capture_error = "GetImage failed: X error 8 (BadMatch)"; },
       "GetImage failed: X error 8 (BadMatch)"},
      {"short buffer", [](FakeScreenCapture& c) { c.short_buffer = true; }, "Failed to bridge capture pixels"},
  };
  for (const auto& c : cases) {
    // Must come before start(), which passes the fake on.
    capture_ = std::make_shared<FakeScreenCapture>();
    c.arrange(*capture_);
    start();
    auto answer = snip();
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.value, Json(c.error)) << c.name;
    EXPECT_EQ(requests(), (std::vector<std::string>{"window.hide sniper", "window.show main", "window.set_focus main",
                                                    "event ocr-result"}))
        << c.name;
    ASSERT_EQ(results().size(), 1u) << c.name;
    EXPECT_EQ(results()[0], (Json{{"full_text", "OCR Error: " + c.error}, {"segments", Json::array()}, {"scale_factor", 1.0}}))
        << c.name;
    // The recognizer is not reached when the capture fails.
    EXPECT_TRUE(engine_.images.empty()) << c.name;
  }
}

// With no panel to receive it the result is dropped, and the snip still counts as a success.
TEST_F(SnipCommand, WithoutAMainWindowNothingIsEmitted) {
  start(/*with_sniper=*/true, /*with_main=*/false);
  auto answer = snip();
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.value, Json(nullptr));
  EXPECT_TRUE(app_->shell->records_of("event").empty());
}

// A missing recognizer and one without languages give the same reason; one that finds no text
// gives another. In all three the local engine then reads the picture once, while a served snip
// leaves it unused.
TEST_F(SnipCommand, SystemRecognizerServesOrFallsBackToTheLocalEngine) {
  struct Case {
    const char* name;
    std::shared_ptr<FakeSystemOcr> system;  // none: no recognizer at all
    std::string route_line;                 // the "[ocr-route]" line without its timing
    std::string full_text;
    std::string source;
  };
  auto no_language = std::make_shared<FakeSystemOcr>();
  no_language->has_language = false;
  auto no_text = std::make_shared<FakeSystemOcr>();
  no_text->finds_text = false;
  const std::vector<Case> cases = {
      {"no recognizer", nullptr, "fell back after ms (no Windows OCR recognizer for the user profile languages)",
       "Hello world", "quillocr"},
      {"no language", no_language, "fell back after ms (no Windows OCR recognizer for the user profile languages)",
       "Hello world", "quillocr"},
      {"no text", no_text, "fell back after ms (no text)", "Hello world", "quillocr"},
      {"served", std::make_shared<FakeSystemOcr>(), "served in ms", "System", "windows"},
  };
  for (const auto& c : cases) {
    // Emptied by hand, so the count at the end belongs to this case alone.
    engine_.images.clear();
    start();
    set_setting("windows_ocr_enabled", true);
    // For the first case nothing is registered, which stands for a platform without a recognizer.
    if (c.system) app_->app().manage<platform::SystemOcr>(c.system);
    ::testing::internal::CaptureStderr();
    auto answer = snip();
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer.ok) << c.name;
    // The milliseconds vary: "12ms" reads "ms".
    std::smatch found;
    std::string route;
    // Takes the rest of the line after the fixed words. If there is no such line, route stays
    // empty and the comparison fails with the whole stderr in the message.
    if (std::regex_search(err, found, std::regex("\\[ocr-route\\] windows fast path ([^\\n]*)"))) {
      route = std::regex_replace(found[1].str(), std::regex("[0-9]+ms"), "ms");
    }
    EXPECT_EQ(route, c.route_line) << c.name << "\n" << err;
    ASSERT_EQ(results().size(), 1u) << c.name;
    EXPECT_EQ(results()[0]["full_text"], c.full_text) << c.name;
    EXPECT_EQ(results()[0]["segments"][0]["source"], c.source) << c.name;
    EXPECT_EQ(engine_.images.size(), c.source == "windows" ? 0u : 1u) << c.name;
    if (c.source == "windows") {
      EXPECT_NE(err.find("[ocr-timing] windows-ocr 6x7 in "), std::string::npos) << err;
      // Segments of the system recognizer carry no confidence, while those of the local engine do.
      EXPECT_EQ(results()[0]["segments"][0]["confidence"], Json(nullptr));
    }
  }
}

TEST(SnipResult, FullTextJoinsTheLinesWithOneBlank) {
  EXPECT_EQ(build_snip_result({recognised_line("Hello", 0, 0), recognised_line("world", 0, 0)}, 2.0).full_text,
            "Hello world");
  // The texts are joined as they are, without trimming, and an empty line still gets its blank:
  // the three blanks after "a" are its own and two separators.
  EXPECT_EQ(
      build_snip_result({recognised_line(" a ", 0, 0), recognised_line("", 0, 0), recognised_line("b", 0, 0)}, 1.0)
          .full_text,
      " a   b");
  auto empty = build_snip_result({}, 1.25);
  EXPECT_EQ(empty.full_text, "");
  EXPECT_EQ(snip_result_json(empty), "{\"full_text\":\"\",\"segments\":[],\"scale_factor\":1.25}");
}

// The right and bottom edges do not belong to a screen: the third ends at 1920+800, so 2719 is on
// it and 2720 is not. A point on no screen gets the first of the list.
TEST(SnipResult, ScreenOfThePhysicalPoint) {
  const std::vector<platform::CaptureScreen> screens = {{0, 0, 1920, 1080}, {-1280, 0, 1280, 1024}, {1920, -200, 800, 600}};
  struct Case {
    std::int32_t x, y;
    std::size_t screen;
  };
  const Case cases[] = {{15, 30, 0}, {-3, 10, 1}, {-1280, 1023, 1}, {1920, -200, 2}, {2719, 399, 2},
                        {2720, 0, 0}, {-1281, 0, 0}, {INT32_MAX, INT32_MAX, 0}};
  for (const auto& c : cases) {
    // Comparing addresses shows that the answer refers into the list and is not a copy, so the
    // list must outlive it.
    EXPECT_EQ(&choose_snip_screen(screens, c.x, c.y), &screens[c.screen]) << c.x << "," << c.y;
  }
}

}  // namespace
}  // namespace pelu::commands::capture
