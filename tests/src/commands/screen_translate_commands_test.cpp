/*
 * Drives the screen translation commands through a headless application with a fake screen and a
 * fake recognizer, and reads the outcome from the recorded window requests and events. A command
 * hides windows, captures a rectangle, announces it with the start event, shows the overlay again
 * and then sends the recognised paragraphs. A failed capture makes the command fail; a failed
 * recognition is told by an event and the command still succeeds. start() puts a new application
 * in place for a case, while the fakes and the warm-up count live as long as the fixture.
 */
#include "commands/screen_translate_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <regex>
#include <stdexcept>

#include "ai/ocr/backdrop.h"
#include "ai/ocr/engine_slot.h"
#include "ai/ocr/screen_translate.h"
#include "store/settings_store.h"
#include "support/capture_test_app.h"
#include "support/gate.h"

namespace pelu::commands::capture {
namespace {

using ocr::CaptureImage;
using ocr::OcrSegment;
using testing::FakeScreenCapture;
using testing::HeadlessApp;
using testing::recognised_line;

class ScreenTranslate : public ::testing::Test {
 protected:
  void SetUp() override {
    // Warm-ups are counted, not run: no engine is loaded here.
    ocr::OcrLifecycleHooks hooks;
    // Whatever thread is asked for is dropped without being run and answered with true; only those
    // named "ocr-warmup" are counted.
    hooks.start_thread = [this](const char* name, std::function<void()>) {
      if (std::string(name) == "ocr-warmup") ++warmups_;
      return true;
    };
    ocr::set_lifecycle_hooks(hooks);
    // Two boxes on one line with a gap of 6 between them, from 44 to 50. The tests expect them
    // back as one paragraph.
    engine_.answer =
        std::vector<OcrSegment>{recognised_line("Hello", 4, 5, 40, 12), recognised_line("there", 50, 5, 40, 12)};
    start();
  }
  void TearDown() override {
    // The store is looked up by its folder, and the path comes from the application, so this runs
    // while app_ still exists.
    store::forget_settings_store(*app_->app().paths().app_config_dir);
    ocr::reset_ocr_engine_state();
  }

  // Replaces the running application. Settings and recorded events start afresh with it, so a test
  // calls this first and then sets what the case needs. The warm-up count is not reset.
  void start(std::vector<std::string> labels = {"main", "settings", "history", "flyout", "screen-translate"}) {
    // Lets images[0] mean the first picture the new application recognises.
    engine_.images.clear();
    // The store of the application replaced here must not write into its removed folder later.
    if (app_) store::forget_settings_store(*app_->app().paths().app_config_dir);
    // The new application is built before the assignment destroys the old one, and it takes the
    // capture_ of this moment. A test that swaps capture_ must do so before calling start().
    app_ = testing::start_capture_app(capture_, engine_, labels);
    ASSERT_TRUE(app_);
  }

  void set_overlay_scale(double scale) { testing::set_scale_factor(*app_->shell, "screen-translate", scale); }
  void set_setting(const char* key, Json value) { testing::set_setting(app_->app(), key, std::move(value)); }
  // Events appear in the same list as the window requests, so the tests can check the order
  // between the two kinds.
  std::vector<std::string> requests() {
    return testing::window_requests(*app_->shell, {"window.hide", "window.show", "window.set_focus"});
  }
  std::vector<Json> events(const std::string& name) { return testing::events_named(*app_->shell, name); }

  std::shared_ptr<FakeScreenCapture> capture_ = std::make_shared<FakeScreenCapture>();
  testing::FakeLocalEngine engine_;
  std::atomic<int> warmups_{0};
  // Declared last and therefore destroyed first, while the recognizer it was given still exists.
  std::unique_ptr<HeadlessApp> app_;
};

// With scale 1.5 the zone 100x50 at 10,20 becomes 150x75 at 15,30, and these physical numbers then
// run through the capture, the start event and the paragraph's box.
TEST_F(ScreenTranslate, ZoneIsCapturedAnnouncedAndItsParagraphsLieOnTheScreen) {
  set_overlay_scale(1.5);
  ::testing::internal::CaptureStdout();
  auto answer = app_->invoke("process_screen_translate_zone", {{"x", 10}, {"y", 20}, {"width", 100}, {"height", 50}},
                             "screen-translate");
  const std::string out = testing::debug_lines(::testing::internal::GetCapturedStdout());
  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, Json(nullptr));
  EXPECT_EQ(out, "DEBUG: Screen translate capture rect=150x75@15,30 (screen 1920x1080@0,0)\n");
  // The windows are hidden before the capture so that they are not in the picture; "flyout" exists
  // too but gets no request. The start event goes out before the overlay is shown, and the
  // segments follow once it has the focus.
  EXPECT_EQ(requests(),
            (std::vector<std::string>{"window.hide main", "window.hide settings", "window.hide history",
                                      "window.hide screen-translate", "event screen-translate-start",
                                      "window.show screen-translate", "window.set_focus screen-translate",
                                      "event screen-translate-segments"}));
  EXPECT_EQ(capture_->calls(), (std::vector<std::string>{"sync_display", "sync_display", "screens", "capture_area"}));
  EXPECT_EQ(warmups_.load(), 1);
  ASSERT_EQ(capture_->captures().size(), 1u);
  EXPECT_EQ(capture_->captures()[0].area, (platform::CaptureArea{15, 30, 150, 75}));

  auto start = events("screen-translate-start");
  ASSERT_EQ(start.size(), 1u);
  // The raw text is compared, not parsed JSON, so the order of the members and the form of the
  // numbers count too: x is 15.0 but w is 150.
  const std::string start_json = start[0]["payload_json"];
  const std::string prefix = "{\"scale_factor\":1.5,\"background_image\":\"data:image/jpeg;base64,/9j/";
  EXPECT_EQ(start_json.rfind(prefix, 0), 0u) << start_json.substr(0, 80);
  const std::string suffix = "\",\"capture_rect\":{\"x\":15.0,\"y\":30.0,\"w\":150,\"h\":75}}";
  // Without this check a shorter text would make the subtraction below wrap round and substr
  // throw.
  ASSERT_GT(start_json.size(), suffix.size());
  EXPECT_EQ(start_json.substr(start_json.size() - suffix.size()), suffix);

  // The recognizer saw the captured rectangle; colours come from the unmoved
  // boxes, and the paragraph lies in screen coordinates.
  ASSERT_EQ(engine_.images.size(), 1u);
  EXPECT_EQ(engine_.images[0].width, 150u);
  EXPECT_EQ(engine_.images[0].height, 75u);
  // The first pixel the recognizer got must be the desktop's pixel at the captured corner, which
  // shows that the offset was applied to the picture as well.
  const auto corner = testing::desktop_pixel(15, 30);
  EXPECT_TRUE(std::equal(corner.begin(), corner.end(), engine_.images[0].pixels.begin()));
  auto segments = events("screen-translate-segments");
  ASSERT_EQ(segments.size(), 1u);
  const Json payload = segments[0]["payload"];
  EXPECT_EQ(payload["tileIndex"], 0);
  EXPECT_EQ(payload["totalTiles"], 1);
  EXPECT_EQ(payload["done"], true);
  ASSERT_EQ(payload["segments"].size(), 1u);
  const Json& paragraph = payload["segments"][0];
  EXPECT_EQ(paragraph["text"], "Hello there");
  // The two boxes span 4 to 90, so 86 wide, and the corner 4,5 moves by 15,30 to 19,35.
  EXPECT_EQ(paragraph["bbox"], (Json{{"x", 19.0}, {"y", 35.0}, {"w", 86.0}, {"h", 12.0}}));
  // Worked out with the same function from the first line's box, so this checks which picture and
  // box were used and not the colour itself. No colour is sent as null.
  const auto colour = ocr::sample_backdrop_color(engine_.images[0], ocr::OcrRect{4, 5, 40, 12});
  EXPECT_EQ(paragraph["bg"], colour ? Json(*colour) : Json(nullptr));
  EXPECT_TRUE(events("screen-translate-source-error").empty());
}

// The first zone starts at 400 on a screen 320 wide, and the second has no width. Both count as
// empty after clamping, which is not an error: the whole screen is taken and a line on stderr says
// so.
TEST_F(ScreenTranslate, ZoneOutsideTheScreenOrEmptyCapturesTheWholeScreen) {
  capture_->screen_list = std::vector<platform::CaptureScreen>{{0, 0, 320, 200}};
  for (Json zone : {Json{{"x", 400}, {"y", 10}, {"width", 20}, {"height", 20}},
                    Json{{"x", 10}, {"y", 10}, {"width", 0}, {"height", 20}}}) {
    start();
    ::testing::internal::CaptureStderr();
    auto answer = app_->invoke("process_screen_translate_zone", zone, "screen-translate");
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_NE(err.find("[screen-capture] zone rect empty after clamp — falling back to full screen\n"), std::string::npos)
        << err;
    const std::string start_json = events("screen-translate-start").at(0)["payload_json"];
    EXPECT_NE(start_json.find("\"capture_rect\":{\"x\":0.0,\"y\":0.0,\"w\":320,\"h\":200}"), std::string::npos);
  }
  // A zone past the right edge is cut there.
  start();
  // No scale is set, so the numbers stand as given: 300 to 350 is cut at 320 and leaves 20, and
  // 190 to 240 is cut at 200 and leaves 10.
  ASSERT_TRUE(app_->invoke("process_screen_translate_zone", {{"x", 300}, {"y", 190}, {"width", 50}, {"height", 50}},
                           "screen-translate")
                  .ok);
  EXPECT_NE(events("screen-translate-start").at(0)["payload_json"].get<std::string>().find(
                "\"capture_rect\":{\"x\":300.0,\"y\":190.0,\"w\":20,\"h\":10}"),
            std::string::npos);
}

// The capture and the events count from the screen's own corner, while the zone comes in desktop
// coordinates: -1900 less -1920 gives 20. The paragraph then lies at 20+4 and 10+5.
TEST_F(ScreenTranslate, CaptureOnAScreenLeftOfThePrimaryOne) {
  capture_->screen_list = std::vector<platform::CaptureScreen>{{-1920, 0, 1920, 1080}};
  ASSERT_TRUE(app_->invoke("process_screen_translate_zone", {{"x", -1900}, {"y", 10}, {"width", 30}, {"height", 20}},
                           "screen-translate")
                  .ok);
  EXPECT_EQ(capture_->captures().at(0).area, (platform::CaptureArea{20, 10, 30, 20}));
  EXPECT_NE(events("screen-translate-start").at(0)["payload_json"].get<std::string>().find(
                "\"capture_rect\":{\"x\":20.0,\"y\":10.0,\"w\":30,\"h\":20}"),
            std::string::npos);
  // The pixel is looked up by its desktop position, so a capture from the wrong screen would show.
  const auto corner = testing::desktop_pixel(-1900, 10);
  EXPECT_TRUE(std::equal(corner.begin(), corner.end(), engine_.images.at(0).pixels.begin()));
  const Json box = events("screen-translate-segments").at(0)["payload"]["segments"][0]["bbox"];
  EXPECT_EQ(box["x"], 24.0);
  EXPECT_EQ(box["y"], 15.0);
}

// The empty segments event still carries done, so the page gets its closing event after a failure
// too. The language in the error is the setting's value, or "Auto" when none is set.
TEST_F(ScreenTranslate, RecognitionFailureIsReportedThenOneEmptySegmentsEvent) {
  engine_.answer = Err{"task 12 panicked with message \"boom\""};
  for (std::optional<std::string> lang : {std::optional<std::string>(), std::optional<std::string>("Japanese")}) {
    start();
    if (lang) set_setting("ocr_source_lang", *lang);
    auto answer = app_->invoke("process_screen_translate_zone", {{"x", 0}, {"y", 0}, {"width", 64}, {"height", 32}},
                               "screen-translate");
    ASSERT_TRUE(answer.ok) << answer.value;
    // Every event is collected, not just those looked for, so an additional one would fail the
    // comparison.
    std::vector<std::string> names;
    for (const auto& record : app_->shell->records_of("event")) names.push_back(record.detail["event"]);
    EXPECT_EQ(names, (std::vector<std::string>{"screen-translate-start", "screen-translate-source-error",
                                               "screen-translate-segments"}));
    EXPECT_EQ(events("screen-translate-source-error").at(0)["payload_json"],
              "{\"lang\":\"" + lang.value_or("Auto") + "\",\"message\":\"task 12 panicked with message \\\"boom\\\"\"}");
    EXPECT_EQ(events("screen-translate-segments").at(0)["payload_json"],
              "{\"segments\":[],\"tileIndex\":0,\"totalTiles\":1,\"done\":true}");
  }
}

// A panic takes the same road as a returned error: one error event, then empty segments. The
// second half recognises normally with a new application in the same process, which shows that the
// panic left nothing behind that blocks later work.
TEST_F(ScreenTranslate, APanicInTheRecognitionIsReportedAndTheProgramGoesOn) {
  engine_.panic = true;
  auto answer = app_->invoke("process_screen_translate_zone", {{"x", 0}, {"y", 0}, {"width", 64}, {"height", 32}},
                             "screen-translate");
  ASSERT_TRUE(answer.ok) << answer.value;
  const std::string message = events("screen-translate-source-error").at(0)["payload"]["message"];
  // The task number varies, so only its form is checked. The message holds the panic text in
  // quoted form, which is why a backslash stands before each inner quote even after the JSON has
  // been parsed.
  EXPECT_TRUE(std::regex_match(message, std::regex(R"(task [0-9]+ panicked with message "recognizer \\"broke\\"")")))
      << message;
  EXPECT_EQ(events("screen-translate-segments").at(0)["payload"]["segments"], Json::array());
  // A box whose ring lies wholly outside the capture gets no colour; at offset
  // (0, 0) the boxes stay as they were.
  engine_.panic = false;
  engine_.answer = std::vector<OcrSegment>{recognised_line("far", 500, 500, 10, 10)};
  start();
  ASSERT_TRUE(app_->invoke("process_screen_translate_zone", {{"x", 0}, {"y", 0}, {"width", 64}, {"height", 32}},
                           "screen-translate")
                  .ok);
  const Json segment = events("screen-translate-segments").at(0)["payload"]["segments"].at(0);
  EXPECT_EQ(segment["bg"], Json(nullptr));
  EXPECT_EQ(segment["bbox"], (Json{{"x", 500.0}, {"y", 500.0}, {"w", 10.0}, {"h", 10.0}}));
}

TEST_F(ScreenTranslate, ZonesWaitingOnASlowRecognitionHoldUpNoOtherCommand) {
  // Four times the number of workers: if a waiting recognition kept a worker, they would run out
  // long before all of these had started.
  const std::size_t held = 4 * async_runtime::worker_count();
  testing::Gate gate;
  gate.shut();
  // The recognitions wait on this local gate, so both ways out of the test open it and then wait
  // for the zones before it goes out of scope.
  engine_.hold = [&gate] { gate.pass(); };
  std::vector<std::future<shell::headless::Answer>> zones;
  for (std::size_t i = 0; i < held; ++i) {
    zones.push_back(app_->shell->invoke("screen-translate", "process_screen_translate_zone",
                                        {{"x", 0}, {"y", 0}, {"width", 64}, {"height", 32}}));
  }
  // Every zone's recognition runs at once, each waiting in the recognizer.
  if (!gate.wait_for_held(held, std::chrono::seconds(120))) {
    // Read before the gate opens, because opening it lets the held ones go.
    const std::size_t started = gate.held();
    gate.open();
    for (auto& zone : zones) zone.wait_for(std::chrono::seconds(120));
    FAIL() << started << " of " << held << " recognitions started";
  }
  auto getter = app_->shell->invoke("main", "get_ocr_source_lang");
  auto setter = app_->shell->invoke("main", "save_ocr_source_lang", {{"lang", "Japanese"}});
  auto history = app_->shell->invoke("main", "add_to_local_history", {{"entry", {{"id", "quick"}}}});
  // The gate is still shut here, so these three can only finish if the waiting zones leave room
  // for them.
  for (auto* quick : {&getter, &setter, &history}) {
    EXPECT_EQ(quick->wait_for(std::chrono::seconds(120)), std::future_status::ready);
  }
  std::size_t answered = 0;
  // A wait of zero only asks. The count is taken before the gate opens and must be 0, or the quick
  // commands did not run against a full house.
  for (auto& zone : zones) answered += zone.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  gate.open();
  EXPECT_EQ(answered, 0u);
  EXPECT_TRUE(getter.get().ok);
  EXPECT_TRUE(setter.get().ok);
  EXPECT_TRUE(history.get().ok);
  for (auto& zone : zones) {
    const bool ready = zone.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
    // get() is reached only when the answer is there; otherwise it would wait without end.
    EXPECT_TRUE(ready && zone.get().ok);
  }
}

// The rectangles hold edges, not sizes: 600,50 to 900,400 is cut at 640 and gives 40x350. No
// setting acts like "active-window", and the names are case-sensitive, so "Work-Area" is unknown
// and takes the whole screen.
TEST_F(ScreenTranslate, ModeCommandCapturesTheRectangleOfTheSetting) {
  capture_->screen_list = std::vector<platform::CaptureScreen>{{0, 0, 640, 480}};
  capture_->frame_result = std::optional<platform::SystemRect>(platform::SystemRect{600, 50, 900, 400});
  capture_->work_area_result = platform::SystemRect{0, 24, 640, 480};
  struct Case {
    std::optional<std::string> mode;
    std::string rect;
  };
  const Case cases[] = {{std::nullopt, "40x350@600,50"}, {"active-window", "40x350@600,50"},
                        {"work-area", "640x456@0,24"}, {"Work-Area", "640x480@0,0"}};
  for (const auto& c : cases) {
    start();
    // After start(), since the setting belongs to the application just created.
    if (c.mode) set_setting("screen_capture_mode", *c.mode);
    ::testing::internal::CaptureStdout();
    auto answer = app_->invoke("process_screen_translate", Json::object(), "screen-translate");
    const std::string out = testing::debug_lines(::testing::internal::GetCapturedStdout());
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(out, "DEBUG: Screen translate capture rect=" + c.rect + " (screen 640x480@0,0)\n") << c.mode.value_or("-");
    EXPECT_EQ(events("screen-translate-segments").size(), 1u);
  }
}

// The windows are hidden before the capture is tried. When that fails, the command answers the
// error text as it came, sends no event and does not show the overlay again.
TEST_F(ScreenTranslate, FailuresAfterHidingLeaveTheWindowsHidden) {
  struct Case {
    const char* name;
    std::function<void(FakeScreenCapture&)> arrange;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no screen", [](FakeScreenCapture& c) { c.screen_list = std::vector<platform::CaptureScreen>{}; }, "No screen found"},
      {"capture", [](FakeScreenCapture& c) { c.capture_error = "GetImage failed: X error 8 (BadMatch)"; },
       "GetImage failed: X error 8 (BadMatch)"},
      {"short buffer", [](FakeScreenCapture& c) { c.short_buffer = true; }, "Failed to bridge capture pixels"},
  };
  for (const auto& c : cases) {
    // A new fake for each case, so one arrangement does not carry over into the next.
    capture_ = std::make_shared<FakeScreenCapture>();
    c.arrange(*capture_);
    start();
    auto answer = app_->invoke("process_screen_translate", Json::object(), "screen-translate");
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.value, Json(c.error)) << c.name;
    EXPECT_EQ(requests(), (std::vector<std::string>{"window.hide main", "window.hide settings", "window.hide history",
                                                    "window.hide screen-translate"}))
        << c.name;
  }
}

// A fraction, a negative width and missing sizes are each refused while the arguments are read,
// before any window is hidden, the screen is touched or a warm-up begins.
TEST_F(ScreenTranslate, BadZoneArgumentsHideNothing) {
  for (Json args : {Json{{"x", 12.5}, {"y", 0}, {"width", 6}, {"height", 7}},
                    Json{{"x", 0}, {"y", 0}, {"width", -6}, {"height", 7}}, Json{{"x", 0}, {"y", 0}}}) {
    EXPECT_FALSE(app_->invoke("process_screen_translate_zone", args, "screen-translate").ok) << args.dump();
  }
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(capture_->calls().empty());
  EXPECT_EQ(warmups_.load(), 0);
}

}  // namespace
}  // namespace pelu::commands::capture
