/*
 * Checks how window options are read into a configuration, which windows the registry holds and
 * how they are opened on demand. Reading starts from defaults and stops at the first fault with a
 * text naming the label. The registry keeps one configuration for each of its labels, and
 * ensure_window returns an existing window or creates one from that configuration. The last tests
 * count the headless shell's records to prove that a window is made once and that failures are
 * announced.
 */
#include "window_registry.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/headless_app.h"

namespace pelu {
namespace {

using shell::WindowConfig;

TEST(ReadWindowConfig, AnEmptyObjectGivesTheRecordDefaults) {
  auto config = read_window_config("history", Json::object());
  ASSERT_TRUE(config.ok()) << config.error();
  const WindowConfig& c = *config;
  EXPECT_EQ(c.label, "history");
  EXPECT_EQ(c.url, "index.html");
  EXPECT_EQ(c.width, 800);
  EXPECT_EQ(c.height, 600);
  for (bool on : {c.visible, c.decorations, c.resizable, c.maximizable, c.minimizable, c.closable, c.focus,
                  c.focusable, c.shadow, c.create, c.drag_drop_enabled, c.allow_link_preview}) {
    EXPECT_TRUE(on);
  }
  for (bool off : {c.center, c.always_on_top, c.skip_taskbar, c.transparent, c.fullscreen, c.maximized,
                   c.incognito, c.zoom_hotkeys_enabled, c.disable_input_accessory_view}) {
    EXPECT_FALSE(off);
  }
  // Optional settings stay empty, so that "not given" differs from a given zero or false.
  EXPECT_FALSE(c.x || c.y || c.min_width || c.max_width || c.min_height || c.max_height || c.background_color ||
               c.devtools || c.theme);
}

// The label argument wins over the one in the object, so "main" becomes "flyout". Hyphenated,
// camel case and some underscored spellings are read, a null counts as not given, and the integer
// 400 becomes 400.0.
TEST(ReadWindowConfig, ReadsValuesAliasesAndForcesTheLabel) {
  Json o = Json::object();
  o["label"] = "main";
  o["always-on-top"] = true;
  o["width"] = 400;
  o["minWidth"] = nullptr;
  o["maxWidth"] = 450;
  o["disable_input_accessory_view"] = true;
  o["backgroundColor"] = Json::array({1, 2, 3, 4});
  auto config = read_window_config("flyout", o);
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->label, "flyout");
  EXPECT_TRUE(config->always_on_top);
  EXPECT_EQ(config->width, 400.0);
  EXPECT_FALSE(config->min_width);
  EXPECT_EQ(config->max_width, 450.0);
  EXPECT_TRUE(config->disable_input_accessory_view);
  EXPECT_EQ(config->background_color, (shell::Color{1, 2, 3, 4}));
}

TEST(ReadWindowConfig, RefusalsNameTheLabelAndTheFirstFault) {
  struct Case {
    Json options;
    std::string message;
  };
  // Builds an object key by key, since a bare list of pairs could also be read as a JSON array.
  auto object = [](std::initializer_list<std::pair<const char*, Json>> entries) {
    Json o = Json::object();
    for (const auto& [key, value] : entries) o[key] = value;
    return o;
  };
  // Two spellings of one option count as a duplicate of the same field. In the last case the wrong
  // type of `visible` is reported and the unknown `nope` is not mentioned.
  const std::vector<Case> cases = {
      {Json(nullptr), "WindowConfig 'x': invalid type: null, expected struct WindowConfig"},
      {Json("text"), "WindowConfig 'x': invalid type: string \"text\", expected struct WindowConfig"},
      {Json(5), "WindowConfig 'x': invalid type: integer `5`, expected struct WindowConfig"},
      {object({{"label", 5}}), "WindowConfig 'x': invalid type: integer `5`, expected a string"},
      {object({{"width", "400"}}), "WindowConfig 'x': invalid type: string \"400\", expected f64"},
      {object({{"alwaysOnTop", true}, {"always-on-top", true}}), "WindowConfig 'x': duplicate field `alwaysOnTop`"},
      {object({{"visible", 1}, {"nope", true}}), "WindowConfig 'x': invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    auto config = read_window_config("x", c.options);
    ASSERT_FALSE(config.ok()) << c.options.dump();
    EXPECT_EQ(config.error(), c.message);
  }
  // Case and form count; the message lists all 89 accepted names in order.
  for (const char* key : {"alwaysontop", "skip_taskbar"}) {
    Json o = Json::object();
    o[key] = true;
    auto config = read_window_config("x", o);
    ASSERT_FALSE(config.ok());
    std::string prefix = std::string("WindowConfig 'x': unknown field `") + key + "`, expected one of `label`, `create`, `url`, `user-agent`, `userAgent`,";
    // A result of 0 means that the message starts with the prefix.
    EXPECT_EQ(config.error().rfind(prefix, 0), 0u) << config.error();
    EXPECT_NE(config.error().find("`disable-input-accessory-view`, `disableInputAccessoryView`, "
                                  "`disable_input_accessory_view`, `data-directory`"),
              std::string::npos);
    // Each name stands between two backticks, so 90 names give 180 of them.
    EXPECT_EQ(std::count(config.error().begin(), config.error().end(), '`') / 2, 90);  // the key and 89 names
  }
}

TEST(WindowRegistry, HoldsTheSixWindowsAndNothingElse) {
  struct Expected {
    const char* label;
    const char* title;
    bool always_on_top;
    bool skip_taskbar;
  };
  for (const auto& e : std::vector<Expected>{{"flyout", "", true, true},
                                             {"sniper", "Pelu Sniper", true, true},
                                             {"history", "Pelu History", true, true},
                                             {"updater", "Pelu Update", true, false},
                                             {"settings", "Pelu Settings", false, false},
                                             {"screen-translate", "", true, true}}) {
    const WindowConfig* config = window_config_for(e.label);
    ASSERT_NE(config, nullptr) << e.label;
    // Compares addresses, not contents: a second lookup must return the same object.
    EXPECT_EQ(config, window_config_for(e.label)) << "built once and kept";
    EXPECT_EQ(config->label, e.label);
    EXPECT_EQ(config->title, e.title);
    EXPECT_FALSE(config->visible);
    EXPECT_FALSE(config->decorations);
    EXPECT_EQ(config->always_on_top, e.always_on_top) << e.label;
    EXPECT_EQ(config->skip_taskbar, e.skip_taskbar) << e.label;
  }
  EXPECT_EQ(window_config_for("flyout")->width, 1.0);
  EXPECT_FALSE(window_config_for("flyout")->resizable);
  EXPECT_EQ(window_config_for("history")->min_width, 450.0);
  EXPECT_EQ(window_config_for("settings")->max_height, 820.0);
  EXPECT_TRUE(window_config_for("sniper")->fullscreen);
  EXPECT_EQ(window_config_for("screen-translate")->background_color, (shell::Color{0, 0, 0, 0}));
  // Labels match exactly, so a capital letter or a trailing blank finds nothing. The main window
  // is not in the registry either.
  for (const char* label : {"main", "Settings", "", "settings "}) EXPECT_EQ(window_config_for(label), nullptr) << label;
}

struct EnsureWindow : ::testing::Test {
  // Starts an app whose shell operations can be made to fail by `refuse`. The records of the start
  // itself are drained and cleared, so that later counts cover only what the test does.
  void make(std::function<std::optional<std::string>(const std::string&, const std::string&)> refuse = {}) {
    shell::headless::Options options;
    options.refuse = std::move(refuse);
    app = std::make_unique<testing::HeadlessApp>(shell::SetupHandler{}, options);
    ASSERT_TRUE(app->start().ok());
    app->shell->drain();
    app->shell->clear_records();
  }
  // The payload of this event is the label of the window that could not be opened.
  std::vector<std::string> open_failed_events() {
    std::vector<std::string> labels;
    for (const auto& r : app->shell->records_of("event")) {
      if (r.detail["event"] == "window-open-failed") labels.push_back(r.detail["payload"].get<std::string>());
    }
    return labels;
  }
  std::unique_ptr<testing::HeadlessApp> app;
};

// Two calls give the same window and one creation on record, with the process failure handler
// attached once. Opening does not show the window; that is left to the caller.
TEST_F(EnsureWindow, CreatesOnceHiddenWithRecoveryAndReusesTheWindow) {
  make();
  auto first = ensure_window(app->app(), "history");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_FALSE((*first)->is_visible().value());
  auto again = ensure_window(app->app(), "history");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(first.value(), again.value());
  EXPECT_EQ(app->shell->records_of("window.create").size(), 1u);
  EXPECT_EQ(app->shell->records_of("webview.on_process_failed").size(), 1u);
  EXPECT_TRUE(app->shell->records_of("window.show").empty());
  EXPECT_TRUE(open_failed_events().empty());
  // The main window is found, not built.
  EXPECT_TRUE(ensure_window(app->app(), "main").ok());
}

// Finding no window and creating one must be a single step across threads. Otherwise several of
// the eight could miss it and each create their own.
TEST_F(EnsureWindow, ConcurrentFirstOpeningsMakeOneWindow) {
  make();
  // Sized before the threads start, so each writes its own element and the vector never moves.
  std::vector<shell::WindowPtr> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i) {
    threads.emplace_back([&, i] { got[i] = ensure_window(app->app(), "settings").value_or(nullptr); });
  }
  for (auto& t : threads) t.join();
  for (const auto& window : got) EXPECT_EQ(window, got[0]);
  // Needed besides the comparison above, because eight failed calls would give eight equal null
  // pointers.
  EXPECT_NE(got[0], nullptr);
  EXPECT_EQ(app->shell->records_of("window.create").size(), 1u);
}

TEST_F(EnsureWindow, FailuresAreTextAndOnlyRegistryLabelsAnnounceThem) {
  make([](const std::string& kind, const std::string& label) -> std::optional<std::string> {
    // Only the creation of updater fails, so the main window still comes up and can receive the
    // event.
    if (kind == "window.create" && label == "updater") return "no display";
    return std::nullopt;
  });
  ::testing::internal::CaptureStderr();
  auto unknown = ensure_window(app->app(), "Settings");
  auto refused = ensure_window(app->app(), "updater");
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "unknown window label: Settings");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "create window 'updater': no display");
  EXPECT_NE(err.find("[window] ensure_window(Settings) failed: unknown window label: Settings\n"), std::string::npos);
  EXPECT_NE(err.find("[window] ensure_window(updater) failed: create window 'updater': no display\n"),
            std::string::npos);
  // Both failures are logged and returned, but only updater, a label the registry knows, is
  // announced to the page.
  EXPECT_EQ(open_failed_events(), std::vector<std::string>{"updater"});
  // The handler is attached to a created window, and neither call produced one.
  EXPECT_TRUE(app->shell->records_of("webview.on_process_failed").empty());

  // Without a main window "main" is just an unknown label.
  ASSERT_TRUE(app->app().get_window("main")->destroy().ok());
  ::testing::internal::CaptureStderr();
  // The existing window is looked up first; once it is destroyed, the lookup falls through to the
  // registry, which has no "main". The list of announcements therefore stays as it was.
  auto main = ensure_window(app->app(), "main");
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(main.ok());
  EXPECT_EQ(main.error(), "unknown window label: main");
  EXPECT_EQ(open_failed_events(), std::vector<std::string>{"updater"});
}

}  // namespace
}  // namespace pelu
