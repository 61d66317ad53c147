/*
 * Follows global shortcuts from text to effect: parsing, registering a set of three, the commands
 * that enable, update and clear it, and the summon shortcut's grab of the selected text.
 * Registration runs a headless app whose shortcut calls can be refused. Grab replaces sleeping,
 * key sending and thread starting through GrabDeps, so a fake copy can change the clipboard in the
 * middle of a grab. Only one grab runs at a time, and grab_running tells whether one does.
 */
#include "global_shortcut/shortcuts.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "store/settings_store.h"
#include "support/headless_app.h"

namespace pelu::global_shortcut {
namespace {

using shell::Accelerator;
// Modifiers are bits joined with |, so their order and repeats in a text do not matter:
// "Ctrl+Control+Z" sets the same bit twice.
constexpr std::uint32_t kCtrl = Accelerator::kControl, kAlt = Accelerator::kAlt, kShift = Accelerator::kShift,
                        kSuper = Accelerator::kSuper;

TEST(ParseShortcut, TableOfTexts) {
  struct Case {
    std::string text;
    std::optional<Shortcut> shortcut;
    std::string error;
  };
  // A text is split at "+", and its parts are trimmed and upper-cased. The last key wins, so
  // "Ctrl+A+B" gives B. An unknown part ends parsing with its own error, so "Foo+Ctrl" names FOO
  // rather than a missing key. An empty part counts as an unknown key: "Ctrl+Alt+" ends in one and
  // reports "Unsupported key: ", whereas "Ctrl+Alt" has only modifiers and reports that no key was
  // given.
  const std::vector<Case> cases = {
      {"Ctrl+Alt+Z", Shortcut{kCtrl | kAlt, 'Z'}, ""},
      {"Ctrl+Alt+S", Shortcut{kCtrl | kAlt, 'S'}, ""},
      {"ctrl + alt + z", Shortcut{kCtrl | kAlt, 'Z'}, ""},
      {"Z+Alt+Ctrl", Shortcut{kCtrl | kAlt, 'Z'}, ""},
      {"Ctrl+Control+Z", Shortcut{kCtrl, 'Z'}, ""},
      {"Ctrl+A+B", Shortcut{kCtrl, 'B'}, ""},
      {"Shift+Win+Z", Shortcut{kShift | kSuper, 'Z'}, ""},
      {"Super+Z", Shortcut{kSuper, 'Z'}, ""},
      {"Meta+Z", Shortcut{kSuper, 'Z'}, ""},
      {"Command+Z", Shortcut{kSuper, 'Z'}, ""},
      {"Z", Shortcut{0, 'Z'}, ""},
      {"\u00a0Ctrl\u3000+\tq\n", Shortcut{kCtrl, 'Q'}, ""},  // Unicode white space is trimmed
      {"Ctrl+\u0131", Shortcut{kCtrl, 'I'}, ""},              // dotless i upper-cases to I
      {"Ctrl+Alt", std::nullopt, "No key specified in shortcut"},
      {"", std::nullopt, "Unsupported key: "},
      {"   ", std::nullopt, "Unsupported key: "},
      {"Ctrl+Alt+", std::nullopt, "Unsupported key: "},
      {"Ctrl++Z", std::nullopt, "Unsupported key: "},
      {"Ctrl+F1", std::nullopt, "Unsupported key: F1"},
      {"ctrl+1", std::nullopt, "Unsupported key: 1"},
      {"Option+Z", std::nullopt, "Unsupported key: OPTION"},
      {"Ctrl-Alt-Z", std::nullopt, "Unsupported key: CTRL-ALT-Z"},
      {"Foo+Ctrl", std::nullopt, "Unsupported key: FOO"},
      {"Ctrl+\u00df", std::nullopt, "Unsupported key: SS"},  // sharp s upper-cases to two letters
      {"Ctrl+\u00e9", std::nullopt, "Unsupported key: \u00c9"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_shortcut(c.text);
    // A filled shortcut means that the text must parse; otherwise the error text is compared.
    if (c.shortcut) {
      ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
      EXPECT_EQ(*parsed, *c.shortcut) << c.text;
    } else {
      ASSERT_FALSE(parsed.ok()) << c.text;
      EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
  }
}

// A headless app whose facility can refuse chosen keys.
struct Registration : ::testing::Test {
  void TearDown() override {
    // The settings store is looked up by its directory, so it is dropped while the app can still
    // give that path. The app is null if make() never ran.
    if (app) store::forget_settings_store(app->dir.path() / "config");
  }
  void make(std::vector<std::string> refused_keys = {}, bool fail_unregister = false) {
    shell::headless::Options options;
    // The lists are captured by value because the shell keeps calling this after make() has
    // returned. A returned text becomes the error of the refused call, and nullopt lets the call
    // through.
    options.refuse = [refused_keys, fail_unregister](const std::string& kind,
                                                     const std::string& label) -> std::optional<std::string> {
      if (kind == "shortcut.unregister_all" && fail_unregister) return "cannot unregister";
      if (kind == "shortcut.register" &&
          std::find(refused_keys.begin(), refused_keys.end(), label) != refused_keys.end()) {
        return "HotKey already registered: " + label;
      }
      return std::nullopt;
    };
    // Replaces any earlier app, so each case in a loop begins with no shortcuts registered.
    app = std::make_unique<testing::HeadlessApp>(shell::SetupHandler{}, options);
    ASSERT_TRUE(app->start().ok());
  }
  bool registered(std::uint32_t modifiers, char key) {
    // Keys are registered by code name, so 'Z' is looked up as "KeyZ", the same form as the
    // refused labels.
    return (*app->app().global_shortcuts())->is_registered(Accelerator{modifiers, std::string("Key") + key});
  }
  // Counts by asking for each letter with each modifier mask from 0 to 15, 26 * 16 = 416 lookups.
  // A shortcut on a key other than a letter would not be counted.
  std::size_t registered_count() {
    std::size_t n = 0;
    for (char key = 'A'; key <= 'Z'; ++key) {
      for (std::uint32_t m = 0; m < 16; ++m) n += registered(m, key);
    }
    return n;
  }
  std::unique_ptr<testing::HeadlessApp> app;
};

// Registration goes summon, snipe, screen and stops at the first refusal without undoing the
// earlier ones. Refusing KeyS therefore leaves one shortcut, Z, and refusing KeyT leaves two.
TEST_F(Registration, PartialSetsAfterARefusal) {
  struct Case {
    std::vector<std::string> refused;
    std::string error;
    std::size_t left;
  };
  const std::vector<Case> cases = {
      {{}, "", 3},
      {{"KeyZ"}, "HotKey already registered: KeyZ", 0},
      {{"KeyS"}, "HotKey already registered: KeyS", 1},
      {{"KeyT"}, "HotKey already registered: KeyT", 2},
  };
  for (const auto& c : cases) {
    make(c.refused);
    Status applied = apply_shortcuts(app->app(), "Ctrl+Alt+Z", "Ctrl+Alt+S", "Ctrl+Alt+T");
    EXPECT_EQ(applied.ok() ? "" : applied.error(), c.error);
    EXPECT_EQ(registered_count(), c.left);
    if (c.left >= 1) {
      EXPECT_TRUE(registered(kCtrl | kAlt, 'Z'));
    }
  }
}

TEST_F(Registration, ABadTextTouchesNothingAndAFailedUnregisterIsIgnored) {
  make({}, /*fail_unregister=*/true);
  ASSERT_TRUE(apply_shortcuts(app->app(), "Ctrl+Alt+Z", "Ctrl+Alt+S", "Ctrl+Alt+T").ok());
  EXPECT_EQ(registered_count(), 3u);
  // Only the third text is bad. Alt+Q still does not get registered, so all three are parsed
  // before the old set is touched.
  Status bad = apply_shortcuts(app->app(), "Alt+Q", "Alt+W", "Ctrl+F9");
  EXPECT_EQ(bad.error(), "Unsupported key: F9");
  EXPECT_TRUE(registered(kCtrl | kAlt, 'T')) << "the earlier set stays";
  EXPECT_FALSE(registered(kAlt, 'Q'));
}

TEST_F(Registration, CommandsReadTheStoreAndTheArguments) {
  make();
  // Stored texts: an empty snipe text is passed on, a number means the default.
  {
    auto answer = app->invoke("save_snipe_shortcut", Json{{"shortcut", ""}});
    ASSERT_TRUE(answer.ok) << answer.value.dump();
  }
  auto enabled = app->invoke("enable_shortcuts");
  EXPECT_FALSE(enabled.ok);
  // Saving the empty text succeeded; it is parsed, and fails, only when the shortcuts are enabled.
  EXPECT_EQ(enabled.value, "Unsupported key: ");
  ASSERT_TRUE(app->invoke("save_snipe_shortcut", Json{{"shortcut", "Alt+Shift+K"}}).ok);
  EXPECT_TRUE(app->invoke("enable_shortcuts").ok);
  // Only the snipe text was saved, so Z and T come from the defaults.
  EXPECT_TRUE(registered(kCtrl | kAlt, 'Z'));
  EXPECT_TRUE(registered(kAlt | kShift, 'K'));
  EXPECT_TRUE(registered(kCtrl | kAlt, 'T'));

  auto missing = app->invoke("update_shortcuts", Json{{"summon", "Ctrl+Q"}});
  EXPECT_EQ(missing.value,
            "invalid args `snipe` for command `update_shortcuts`: command update_shortcuts missing required key snipe");
  // The missing argument is found before the command changes anything, so the earlier set is still
  // registered.
  EXPECT_TRUE(registered(kAlt | kShift, 'K'));
  EXPECT_TRUE(app->invoke("update_shortcuts",
                          Json{{"summon", "Ctrl+Q"}, {"snipe", "Ctrl+W"}, {"translateScreen", "Ctrl+E"}})
                  .ok);
  // The new set replaces the old one; adding to it would make six.
  EXPECT_EQ(registered_count(), 3u);
  EXPECT_TRUE(registered(kCtrl, 'W'));

  EXPECT_TRUE(app->invoke("clear_shortcuts").ok);
  EXPECT_EQ(registered_count(), 0u);
  EXPECT_TRUE(app->invoke("clear_shortcuts").ok);
  register_shortcuts_at_startup(app->app());
  // update_shortcuts registered its arguments without storing them, so start-up goes back to the
  // saved Alt+Shift+K and not to Ctrl+W.
  EXPECT_TRUE(registered(kAlt | kShift, 'K')) << "the stored texts again";
}

// ---------------------------------------------------------------------------
// The selection grab

// Keys sent, in order; the copy chord makes `on_copy` run (the foreground
// application copying its selection).
struct FakeKeys : platform::KeySimulator {
  // Shared between the test and the simulator, because the grab owns its FakeKeys and the list of
  // sent keys must remain readable after that object is gone. The mutex is needed because a grab
  // can run on its own thread.
  struct Log {
    std::mutex mutex;
    std::vector<std::string> sent;
    std::function<void()> on_copy;
  };
  explicit FakeKeys(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  Status send(platform::Key key, platform::KeyDirection direction) override {
    // Indexed by the enum values, so both tables have to follow the order of platform::Key and
    // platform::KeyDirection.
    static const char* names[] = {"Control", "Alt", "Shift", "Meta", "C"};
    static const char* ways[] = {"press", "release", "click"};
    // Taken out under the lock but called after it is released, since a callback may block, as the
    // gated copy in a later test does, and would otherwise hold up users of the log.
    std::function<void()> copy;
    {
      std::lock_guard lock(log_->mutex);
      log_->sent.push_back(std::string(ways[int(direction)]) + " " + names[int(key)]);
      if (key == platform::Key::C) copy = log_->on_copy;
    }
    if (copy) copy();
    return {};
  }
  std::shared_ptr<Log> log_;
};

struct Grab : ::testing::Test {
  void SetUp() override {
    app = std::make_unique<testing::HeadlessApp>();
    ASSERT_TRUE(app->start().ok());
    app->shell->drain();
    // Only adds up the requested time, so the tests check the waits without spending them.
    deps.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(mutex);
      slept += d;
    };
    deps.make_simulator = [this]() -> Result<std::unique_ptr<platform::KeySimulator>> {
      return std::unique_ptr<platform::KeySimulator>(new FakeKeys(keys));
    };
    // Threads are kept rather than detached, so a test can count them and TearDown can join them
    // before the app and the log they use are destroyed.
    deps.start_thread = [this](std::function<void()> body) {
      std::lock_guard lock(mutex);
      threads.emplace_back(std::move(body));
    };
  }
  void TearDown() override {
    for (auto& t : threads) t.join();
  }
  std::vector<Json> ghost_events() {
    std::vector<Json> out;
    for (const auto& e : app->shell->page_events("main")) {
      if (e["event"] == "ghost-shown") out.push_back(e["payload"]);
    }
    return out;
  }
  // The marker keeps a clipboard that cannot be read as text apart from one that holds the empty
  // text.
  std::string clipboard() { return (*app->app().clipboard())->read_text().value_or("<no text>"); }

  std::unique_ptr<testing::HeadlessApp> app;
  std::shared_ptr<FakeKeys::Log> keys = std::make_shared<FakeKeys::Log>();
  GrabDeps deps;
  std::mutex mutex;
  std::chrono::milliseconds slept{0};
  std::vector<std::thread> threads;
};

TEST_F(Grab, AHitShowsThePanelWithTheTrimmedText) {
  app->shell->set_clipboard_text("the user's text");
  keys->on_copy = [this] { app->shell->set_clipboard_text("  selected\n words \t"); };
  summon_with_selection(app->app(), deps);
  // The shortcut's own modifiers may still be held down, so all four are released first; otherwise
  // Alt or Shift would join the copy chord and make it a different one.
  EXPECT_EQ(keys->sent, (std::vector<std::string>{"release Control", "release Alt", "release Shift", "release Meta",
                                                  "press Control", "click C", "release Control"}));
  // Only the ends are trimmed; the line break inside the selection stays.
  EXPECT_EQ(ghost_events(), std::vector<Json>{"selected\n words"});
  EXPECT_TRUE(app->app().get_window("main")->is_visible().value());
  EXPECT_EQ(clipboard(), "  selected\n words \t") << "the copy stays";
  EXPECT_EQ(slept, std::chrono::milliseconds(40));
}

TEST_F(Grab, AMissRestoresTheClipboard) {
  // Runs once with text on the clipboard and once with no text, where nullopt is expected to come
  // back as "".
  for (std::optional<std::string> before : {std::optional<std::string>("the user's text"), std::optional<std::string>()}) {
    app->shell->clear_records();
    slept = {};
    app->shell->set_clipboard_text(before);
    keys->on_copy = [this] { app->shell->set_clipboard_text(" \u00a0\n"); };  // white space only: a miss
    summon_with_selection(app->app(), deps);
    EXPECT_EQ(ghost_events(), std::vector<Json>{""});
    EXPECT_EQ(clipboard(), before.value_or("")) << "non-text content comes back as the empty text";
    // A miss takes 230 ms of waiting against 40 ms for a hit, since the grab keeps waiting for a
    // copy before it gives up.
    EXPECT_EQ(slept, std::chrono::milliseconds(230));
    auto writes = app->shell->records_of("clipboard.write_text");
    // The first write empties the clipboard before the copy, so old text cannot pass for a
    // selection; the second puts the earlier text back.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].detail["text"], "");
  }
}

TEST_F(Grab, WithoutMainTheClipboardStillChangesAndNothingIsEmitted) {
  ASSERT_TRUE(app->app().get_window("main")->destroy().ok());
  app->shell->set_clipboard_text("kept");
  // No on_copy is set, so the emptied clipboard stays empty, the grab misses and "kept" is written
  // back.
  summon_with_selection(app->app(), deps);
  EXPECT_EQ(clipboard(), "kept");
  EXPECT_TRUE(app->shell->records_of("event").empty());
}

TEST_F(Grab, PressesDuringAGrabAreDroppedAndReleasesIgnored) {
  const Shortcut own{kCtrl | kAlt, 'Z'};
  const Accelerator fired = to_accelerator(own);
  // The first grab's copy waits until the test lets it go.
  std::mutex gate_mutex;
  std::condition_variable gate;
  bool copying = false, let_go = false;
  app->shell->set_clipboard_text("the user's text");
  // Runs on the grab's thread and holds it in the middle of the copy, which gives the test a fixed
  // moment for a second press.
  keys->on_copy = [&] {
    std::unique_lock lock(gate_mutex);
    copying = true;
    gate.notify_all();
    gate.wait(lock, [&] { return let_go; });
    app->shell->set_clipboard_text("first selection");
  };
  on_summon_shortcut(app->app(), own, fired, shell::ShortcutState::Released, deps);
  // Has the right key but lacks Alt, so it is not this shortcut and starts nothing.
  on_summon_shortcut(app->app(), own, Accelerator{kCtrl, "KeyZ"}, shell::ShortcutState::Pressed, deps);
  EXPECT_TRUE(threads.empty());
  on_summon_shortcut(app->app(), own, fired, shell::ShortcutState::Pressed, deps);
  {
    // Waits until the grab has reached its copy; without this the second press could come before
    // the grab was properly under way.
    std::unique_lock lock(gate_mutex);
    gate.wait(lock, [&] { return copying; });
  }
  EXPECT_TRUE(grab_running());
  on_summon_shortcut(app->app(), own, fired, shell::ShortcutState::Pressed, deps);  // 50 ms later, say
  EXPECT_EQ(threads.size(), 1u) << "the second press does not start a grab of its own";
  {
    std::lock_guard lock(gate_mutex);
    let_go = true;
  }
  gate.notify_all();
  threads[0].join();
  // TearDown joins whatever is left in the list, and joining the same thread twice would throw.
  threads.clear();
  EXPECT_FALSE(grab_running());
  EXPECT_EQ(ghost_events(), std::vector<Json>{"first selection"});
  EXPECT_EQ(clipboard(), "first selection") << "no grab restored an empty text over the copy";

  // Once the grab is over, the next press grabs again.
  keys->on_copy = nullptr;
  // The gated callback refers to locals of this test, and this last grab may run on until TearDown
  // joins it, so on_copy had to be cleared first.
  on_summon_shortcut(app->app(), own, fired, shell::ShortcutState::Pressed, deps);
  EXPECT_EQ(threads.size(), 1u);
}

TEST_F(Grab, SnipeAndScreenShortcutsOpenTheirOverlays) {
  ASSERT_TRUE(apply_shortcuts(app->app(), "Ctrl+Alt+Z", "Ctrl+Alt+S", "Ctrl+Alt+T").ok());
  EXPECT_TRUE(app->shell->press_shortcut(Accelerator{kCtrl | kAlt, "KeyS"}));
  EXPECT_TRUE(app->shell->press_shortcut(Accelerator{kCtrl | kAlt, "KeyT"}));
  auto announced = [this](const char* name) {
    for (const auto& r : app->shell->records_of("event")) {
      if (r.detail["event"] == name) return true;
    }
    return false;
  };
  // The overlays open after press_shortcut has returned, so this polls for both events, for up to
  // 3000 * 10 ms = 30 s, and stops as soon as both have been seen.
  for (int i = 0; i < 3000 && !(announced("snipe-start") && announced("screen-capture-choice-start")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(app->app().get_window("sniper"), nullptr);
  EXPECT_NE(app->app().get_window("screen-translate"), nullptr);
}

}  // namespace
}  // namespace pelu::global_shortcut
