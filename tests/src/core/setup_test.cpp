/*
 * Runs run_setup inside the setup handler of a headless shell and checks the order of its steps,
 * its handling of errors and the flags it leaves behind. Most tests pass RecordedSteps, whose
 * callbacks note their names and return preset results; the last uses default_setup_steps with
 * fake platform layers and a temporary data directory. SHOW_MAIN_ON_START and KEEP_OPEN are shared
 * by the whole process, so they have to be put back after a test.
 */
#include "setup.h"

#include <gtest/gtest.h>

#include "platform/platform_layers.h"
#include "support/core_fakes.h"
#include "support/temp_dir.h"
#include "window_flags.h"

namespace pelu {
namespace {

// Steps that only write their name down, in the order they run.
struct RecordedSteps {
  std::vector<std::string> order;
  bool keep_open = false;
  bool ghost_on_top = true;
  // A default Status means success, so a test sets only the outcome that it wants to fail.
  Status tray_outcome;
  Status clipboard_outcome;

  // The callbacks capture this and write to order, so the object has to stay alive and in place
  // while setup runs.
  SetupSteps steps() {
    SetupSteps s;
    auto note = [this](const char* name) { return [this, name](shell::App&) { order.push_back(name); }; };
    s.logging = note("logging");
    s.url_scheme = note("url_scheme");
    s.clock_seconds = [this] {
      order.push_back("clock");
      // A fixed time lets the stored LaunchTime be compared exactly.
      return std::uint64_t{1'700'000'000};
    };
    s.ai_service_state = note("ai_service_state");
    s.shortcuts = note("shortcuts");
    s.clipboard_watch = [this](shell::App&) {
      order.push_back("clipboard_watch");
      return clipboard_outcome;
    };
    s.tray = [this](shell::App&) {
      order.push_back("tray");
      return tray_outcome;
    };
    s.ocr_warmup = note("ocr_warmup");
    s.read_keep_open = [this](shell::App&) {
      order.push_back("read_keep_open");
      return keep_open;
    };
    s.read_ghost_always_on_top = [this](shell::App&) {
      order.push_back("read_ghost_always_on_top");
      return ghost_on_top;
    };
    s.migrate = note("migrate");
    s.attach_recovery = [this](shell::Window& window) { order.push_back("attach_recovery " + window.label()); };
    return s;
  }
};

struct Setup : ::testing::Test {
  // The flags outlive the fixture; without this reset a value set here would leak into the next
  // test in the process.
  void TearDown() override {
    SHOW_MAIN_ON_START = true;
    KEEP_OPEN = false;
  }
  // Runs `run_setup` as the shell's setup handler.
  Status start(RecordedSteps& recorded, std::vector<std::string> args = {"/opt/pelu/pelu"}, bool with_main = true) {
    shell::Builder builder;
    // steps() is called when the handler runs, but its callbacks read the outcomes through the
    // reference, so results set before start() take effect.
    builder.setup = [&recorded](shell::App& app) { return run_setup(app, recorded.steps()); };
    shell::headless::Options options;
    options.args = std::move(args);
    // Assigning the member releases the shell of an earlier call, which lets a test call start()
    // in a loop.
    shell = testing::core_shell(std::move(builder), std::move(options), with_main);
    return shell->start();
  }
  std::unique_ptr<shell::headless::HeadlessShell> shell;
};

TEST_F(Setup, StepsRunInTheirOrder) {
  RecordedSteps recorded;
  ASSERT_TRUE(start(recorded).ok());
  EXPECT_EQ(recorded.order,
            (std::vector<std::string>{"logging", "url_scheme", "clock", "ai_service_state", "shortcuts",
                                      "clipboard_watch", "tray", "ocr_warmup", "read_keep_open",
                                      "read_ghost_always_on_top", "migrate", "attach_recovery main"}));
  auto launch = shell->app().state<LaunchTime>();
  ASSERT_TRUE(launch);
  EXPECT_EQ(launch->seconds, 1'700'000'000u);
}

TEST_F(Setup, FailedTrayEndsSetupWithItsError) {
  RecordedSteps recorded;
  recorded.tray_outcome = Err{"menu item could not be created"};
  // The arguments lack --minimized, so a setup that got as far as the start flag would turn it to
  // true. Still false at the end means that the tray error stopped it earlier.
  SHOW_MAIN_ON_START = false;
  Status status = start(recorded, {"/opt/pelu/pelu"});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "menu item could not be created");
  EXPECT_EQ(recorded.order, (std::vector<std::string>{"logging", "url_scheme", "clock", "ai_service_state",
                                                      "shortcuts", "clipboard_watch", "tray"}));
  // The launch time is stored before the tray step, so it is there even though setup failed.
  EXPECT_TRUE(shell->app().state<LaunchTime>());
  EXPECT_FALSE(SHOW_MAIN_ON_START.load());  // the start flag is never reached
}

TEST_F(Setup, ClipboardThreadFailureIsReportedAndSetupGoesOn) {
  RecordedSteps recorded;
  recorded.clipboard_outcome = Err{"Resource temporarily unavailable"};
  ::testing::internal::CaptureStderr();
  // Unlike a tray error, a clipboard error is only written to stderr, and the steps after it still
  // run.
  ASSERT_TRUE(start(recorded).ok());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[clipboard] watch thread not started (Resource temporarily unavailable) — clipboard pulse unavailable\n");
  EXPECT_EQ(recorded.order.back(), "attach_recovery main");
}

TEST_F(Setup, MinimizedArgumentMustMatchExactly) {
  struct Case {
    std::vector<std::string> args;
    bool show_main;
  };
  // The match is on the whole argument: other capitals, an added "=1" or a leading space leave the
  // window shown. Position does not matter, as the case with a link in between shows.
  std::vector<Case> cases = {
      {{"/opt/pelu/pelu"}, true},
      {{"/opt/pelu/pelu", "--minimized"}, false},
      {{"/opt/pelu/pelu", "pelu://x", "--minimized"}, false},
      {{"/opt/pelu/pelu", "--Minimized"}, true},
      {{"/opt/pelu/pelu", "--minimized=1"}, true},
      {{"/opt/pelu/pelu", " --minimized"}, true},
  };
  for (const auto& c : cases) {
    RecordedSteps recorded;
    // Starts from the opposite value, so the check passes only if run_setup wrote the flag. For
    // "--minimized" it goes from true to false.
    SHOW_MAIN_ON_START = !c.show_main;
    ASSERT_TRUE(start(recorded, c.args).ok());
    EXPECT_EQ(SHOW_MAIN_ON_START.load(), c.show_main) << ::testing::PrintToString(c.args);
  }
}

TEST_F(Setup, WindowSettingsAreApplied) {
  struct Case {
    bool keep_open;
    bool ghost_on_top;
    bool main_on_top_after;
    std::size_t on_top_requests;
  };
  // The main window starts out on top. A setting of true therefore needs no request and false
  // needs exactly one, which the last number of each case counts.
  for (auto c : std::vector<Case>{{false, true, true, 0}, {true, false, false, 1}}) {
    RecordedSteps recorded;
    recorded.keep_open = c.keep_open;
    recorded.ghost_on_top = c.ghost_on_top;
    KEEP_OPEN = !c.keep_open;
    ASSERT_TRUE(start(recorded).ok());
    EXPECT_EQ(KEEP_OPEN.load(), c.keep_open);
    EXPECT_EQ(shell->app().get_window("main")->is_always_on_top().value(), c.main_on_top_after);
    EXPECT_EQ(shell->records_of("window.set_always_on_top").size(), c.on_top_requests);
  }
}

TEST_F(Setup, NoMainWindowStillSucceeds) {
  RecordedSteps recorded;
  // With a main window this value would cause one always-on-top request, so the empty record list
  // below shows that the step is skipped without a window.
  recorded.ghost_on_top = false;
  ASSERT_TRUE(start(recorded, {"/p"}, /*with_main=*/false).ok());
  // Recovery is attached to a window, so migrate becomes the last step when there is none.
  EXPECT_EQ(recorded.order.back(), "migrate");
  EXPECT_TRUE(shell->records_of("window.set_always_on_top").empty());
}

TEST(SetupDefaults, RealStepsOnTheHeadlessShell) {
  // Declared before the shell and so destroyed after it; the same holds for registrations, which
  // the registration callback refers to.
  testing::TempDir dir;
  testing::FakeStartupEntries* entries = nullptr;
  std::vector<platform::UrlSchemeRegistration> registrations;

  shell::Builder builder;
  builder.setup = [&](shell::App& app) {
    auto layers = std::make_shared<platform::PlatformLayers>();
    layers->register_url_scheme = [&](const platform::UrlSchemeRegistration& r) -> Status {
      registrations.push_back(r);
      // Setup has to succeed all the same, so a refused scheme registration does not end it.
      return Err{"ignored"};
    };
    auto fake = std::make_shared<testing::FakeStartupEntries>();
    // Gives the real migrate step an old entry to find. It is gone afterwards, and autostart has
    // been enabled once.
    fake->launch["Vorlan Kalm"] = "old";
    // A plain pointer for the checks after setup; the object stays alive through the layers that
    // the app manages.
    entries = fake.get();
    layers->startup_entries = fake;
    app.manage<platform::PlatformLayers>(layers);
    SetupSteps steps = default_setup_steps();
    // The real watch thread would outlive this test's shell.
    steps.clipboard_watch = [](shell::App&) { return Status{}; };
    return run_setup(app, steps);
  };
  shell::headless::Options options;
  options.args = {"/opt/pelu/pelu", "--minimized"};
  options.paths.app_data_dir = dir / "data";
  options.paths.executable = "/opt/pelu/pelu";
  auto shell = testing::core_shell(std::move(builder), std::move(options));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(shell->start().ok());
  std::string diagnostics = ::testing::internal::GetCapturedStderr();

  ASSERT_EQ(registrations.size(), 1u);
  EXPECT_EQ(registrations[0].scheme, "pelu");
  EXPECT_EQ(registrations[0].identifier, "com.morvanta.pelu");
  EXPECT_EQ(registrations[0].executable, "/opt/pelu/pelu");
  EXPECT_TRUE(shell->tray());
  // Follows from the "--minimized" argument given in the options above.
  EXPECT_FALSE(SHOW_MAIN_ON_START.load());
  EXPECT_EQ(shell->records_of("webview.on_process_failed").size(), 1u);
  EXPECT_NE(diagnostics.find("[webview-recovery] hook attached: main\n"), std::string::npos);
  EXPECT_NE(diagnostics.find("[migrate] stale autostart 'Vorlan Kalm'"), std::string::npos);
  EXPECT_EQ(entries->launch.count("Vorlan Kalm"), 0u);
  EXPECT_EQ(shell->records_of("autostart.enable").size(), 1u);
  EXPECT_TRUE(shell->app().state<LaunchTime>());
  EXPECT_TRUE(std::filesystem::exists(dir / "data" / "logs"));
  // This test has no fixture to reset the flag for the tests after it.
  SHOW_MAIN_ON_START = true;
}

}  // namespace
}  // namespace pelu
