#include "lib.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "app_use.h"
#include "shell/headless/headless.h"
#include "store/settings_store.h"
#include "support/eventually.h"
#include "support/gate.h"
#include "support/temp_dir.h"
#include "window_events.h"
#include "window_flags.h"

namespace pelu {
namespace {

TEST(StripDisableGpuArgument, RemovesOneTrailingOccurrenceOnly) {
  struct Case {
    const char* text;
    std::optional<std::string> result;
  };
  const Case cases[] = {
      {"--disable-gpu", ""},
      {"--foo --disable-gpu", "--foo"},
      {"--a --disable-gpu --disable-gpu", "--a --disable-gpu"},
      {" --disable-gpu", ""},
      {"--disable-gpu --foo", std::nullopt},
      {"--foo--disable-gpu", std::nullopt},
      {"--foo --disable-gpu ", std::nullopt},
      {"", std::nullopt},
      {"--disable-GPU", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_disable_gpu_argument(c.text), c.result) << '"' << c.text << '"';
}

// Sets or clears the variable for one case.
void put(const std::optional<std::string>& value) {
  if (value) {
    ::setenv(kBrowserArgumentsVariable, value->c_str(), 1);
  } else {
    ::unsetenv(kBrowserArgumentsVariable);
  }
}

std::optional<std::string> current() {
  const char* value = std::getenv(kBrowserArgumentsVariable);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(BrowserArguments, RewriteTable) {
  const std::string a = "--lang=fr";
  const std::string invalid = "\xff\xfe";
  struct Row {
    std::optional<std::string> before, off, on;
  };
  const Row rows[] = {
      {std::nullopt, "--disable-gpu", std::nullopt},
      {"", "--disable-gpu", ""},
      {"--disable-gpu", "--disable-gpu", std::nullopt},
      {a, a + " --disable-gpu", a},
      {a + " --disable-gpu", a + " --disable-gpu", a},
      {"--disable-gpu " + a, "--disable-gpu " + a + " --disable-gpu", "--disable-gpu " + a},
      {invalid, "--disable-gpu", invalid},
  };
  for (const auto& row : rows) {
    put(row.before);
    ASSERT_TRUE(apply_browser_arguments(false).ok());
    EXPECT_EQ(current(), row.off) << row.before.value_or("<unset>");
    put(row.before);
    ASSERT_TRUE(apply_browser_arguments(true).ok());
    EXPECT_EQ(current(), row.on) << row.before.value_or("<unset>");
  }
  // Starting twice with acceleration off keeps one trailing argument.
  put(a);
  ASSERT_TRUE(apply_browser_arguments(false).ok());
  ASSERT_TRUE(apply_browser_arguments(false).ok());
  EXPECT_EQ(current(), a + " --disable-gpu");
  ::unsetenv(kBrowserArgumentsVariable);
}

TEST(StartupSettingsRead, AccelerationIsOffOnlyForAJsonObjectHoldingFalse) {
  testing::TempDir dir;
  auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
    return dir / name;
  };
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::optional<std::filesystem::path> file;
    bool on;
  };
  const Case cases[] = {
      {"no folder", std::nullopt, true},
      {"missing file", dir / "absent.json", true},
      {"a folder, not a file", dir.path(), true},
      {"not JSON", write("a", "{hardware_acceleration: false}"), true},
      {"an array", write("b", "[{\"hardware_acceleration\": false}]"), true},
      {"false", write("c", "{\"hardware_acceleration\": false}"), false},
      {"false with trailing white space", write("d", "{\"hardware_acceleration\": false}\n\t "), false},
      {"true", write("e", "{\"hardware_acceleration\": true}"), true},
      {"the string false", write("f", "{\"hardware_acceleration\": \"false\"}"), true},
      {"zero", write("g", "{\"hardware_acceleration\": 0}"), true},
      {"null", write("h", "{\"hardware_acceleration\": null}"), true},
      {"absent key", write("i", "{\"other\": false}"), true},
      {"nested key only", write("j", "{\"x\": {\"hardware_acceleration\": false}}"), true},
      {"a FIFO, never waited on", fifo, true},
  };
  for (const auto& c : cases) EXPECT_EQ(read_hardware_acceleration(c.file), c.on) << c.what;
}

TEST(StartupSettingsRead, SizeBoundIsExact) {
  testing::TempDir dir;
  const std::uintmax_t mib = 1024 * 1024;
  auto padded = [&](std::uintmax_t size) {
    std::string body = "{\"hardware_acceleration\": false}";
    body += std::string(size - body.size(), ' ');
    std::ofstream(dir / "s.json", std::ios::binary) << body;
    return dir / "s.json";
  };
  EXPECT_FALSE(read_hardware_acceleration(padded(mib), mib));
  EXPECT_TRUE(read_hardware_acceleration(padded(mib + 1), mib));
  // The program's own bound admits a settings file with a large history.
  EXPECT_FALSE(read_hardware_acceleration(padded(3 * mib)));
}

// A variable that names no absolute path counts as unset (the XDG rule): a
// relative one would give each working folder settings of its own.
TEST(SettingsFolder, RelativeVariablesAreIgnored) {
  struct Case {
    const char* appdata;
    const char* config;
    const char* data;
    const char* home;
    std::optional<std::filesystem::path> settings, local;
  } cases[] = {
      {nullptr, "/x/config", "/x/data", "/h", "/x/config/com.morvanta.pelu", "/x/data/com.morvanta.pelu"},
      {nullptr, ".config", ".local/share", "/h", "/h/.config/com.morvanta.pelu", "/h/.local/share/com.morvanta.pelu"},
      {nullptr, "", "", "/h", "/h/.config/com.morvanta.pelu", "/h/.local/share/com.morvanta.pelu"},
      {"roaming", ".config", nullptr, "/h", "/h/.config/com.morvanta.pelu", "/h/.local/share/com.morvanta.pelu"},
      {"/w/roaming", nullptr, nullptr, "/h", "/w/roaming/com.morvanta.pelu", "/h/.local/share/com.morvanta.pelu"},
      {nullptr, "config", "data", "home", std::nullopt, std::nullopt},
  };
  const char* names[] = {"APPDATA", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "HOME"};
  std::optional<std::string> saved[4];
  for (int i = 0; i < 4; ++i) {
    if (const char* value = std::getenv(names[i])) saved[i] = value;
  }
  for (const auto& c : cases) {
    const char* values[] = {c.appdata, c.config, c.data, c.home};
    for (int i = 0; i < 4; ++i) {
      if (values[i]) {
        ::setenv(names[i], values[i], 1);
      } else {
        ::unsetenv(names[i]);
      }
    }
    EXPECT_EQ(settings_folder(), c.settings) << (c.config ? c.config : "-");
    EXPECT_EQ(local_data_folder(), c.local) << (c.data ? c.data : "-");
  }
  for (int i = 0; i < 4; ++i) {
    if (saved[i]) {
      ::setenv(names[i], saved[i]->c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
}

TEST(RunRoutine, AssemblesThePluginsInOrderAndReturnsTheLoopsExitCode) {
  testing::TempDir dir;
  ::setenv("APPDATA", dir.path().c_str(), 1);
  std::vector<std::string> seen_plugins;
  int code = run_application({"pelu"}, [&](shell::Builder builder, shell::AppContext context, shell::Paths paths,
                                            std::vector<std::string> args) -> Result<std::unique_ptr<shell::Runner>> {
    for (auto kind : builder.plugins) seen_plugins.push_back(shell::plugin_name(kind));
    EXPECT_EQ(builder.autostart_args, std::vector<std::string>{"--minimized"});
    EXPECT_TRUE(builder.on_exit);  // the settings are saved at exit
    EXPECT_EQ(context.identifier, "com.morvanta.pelu");
    EXPECT_EQ(paths.app_config_dir, dir.path() / "com.morvanta.pelu");
    // End the loop as soon as setup has run.
    auto setup = builder.setup;
    builder.setup = [setup](shell::App& app) {
      Status status = setup ? setup(app) : Status{};
      app.exit(7);
      return status;
    };
    shell::headless::Options options;
    options.paths = paths;
    options.args = args;
    return std::unique_ptr<shell::Runner>(shell::headless::build(std::move(builder), std::move(context), options));
  });
  ::unsetenv("APPDATA");
  EXPECT_EQ(code, 7);
  EXPECT_EQ(seen_plugins, (std::vector<std::string>{"opener", "deep-link", "single-instance", "global-shortcut",
                                                    "store", "clipboard-manager", "dialog", "fs", "autostart",
                                                    "updater", "process"}));
}

// Quit while the main panel's focus-loss check waits out its delay and while
// the shortcut re-registration posted on a window's destruction is under way:
// the end of the run waits for the task under way, and the check, whose delay
// ends only after the application is gone, leaves it alone. (Under the
// sanitizers a touch of the destroyed application is reported.)
TEST(RunRoutine, QuitRightAfterAFocusLossLeavesTheApplicationAlone) {
  testing::TempDir dir;
  ::setenv("APPDATA", dir.path().c_str(), 1);
  STICKY = KEEP_OPEN = DRAGGING = SHORTCUT_RECORDING = false;
  for (int round = 0; round < 3; ++round) {
    testing::Gate delay;    // the focus check's delay
    testing::Gate enabled;  // the re-registration of the shortcuts
    delay.shut();
    enabled.shut();
    std::mutex threads_mutex;
    std::vector<std::thread> threads;
    auto start = [&](std::function<void()> body) {
      std::lock_guard lock(threads_mutex);
      threads.emplace_back(std::move(body));
    };
    std::atomic<bool> app_there_while_enabling{false};
    WindowPolicyDeps deps = default_window_policy_deps();
    deps.sleep = [&](std::chrono::milliseconds) { delay.pass(); };
    deps.start_thread = start;
    deps.spawn_task = start;
    deps.enable_shortcuts = [&](shell::App& app) {
      enabled.pass();
      app_there_while_enabling = app.get_window("main") != nullptr;
      return Status{};
    };

    std::promise<void> ready;
    shell::headless::HeadlessShell* shell = nullptr;
    std::thread driver([&] {
      ready.get_future().get();
      shell->drain();
      LAST_RESIZE_MS = 0;  // the windows' first sizes are no resize by the user
      const std::shared_ptr<AppUse> gate = app_use_of(shell->app());
      shell::WindowEvent focus_lost;
      focus_lost.kind = shell::WindowEventKind::Focused;
      focus_lost.focused = false;
      shell->send_window_event("main", focus_lost);
      EXPECT_TRUE(delay.wait_for_held(1));
      shell::WindowEvent destroyed;
      destroyed.kind = shell::WindowEventKind::Destroyed;
      shell->send_window_event("settings", destroyed);
      EXPECT_TRUE(enabled.wait_for_held(1));
      shell->app().exit(0);  // what the tray's Quit does
      EXPECT_TRUE(testing::eventually([&] { return gate->closed(); }));
      enabled.open();
    });
    int code = run_application({"pelu"}, [&](shell::Builder builder, shell::AppContext context, shell::Paths paths,
                                              std::vector<std::string> args) -> Result<std::unique_ptr<shell::Runner>> {
      builder.window_event_handlers = {make_window_event_handler(deps)};
      builder.setup = [&](shell::App& app) {
        for (const char* label : {"main", "settings"}) {
          shell::WindowConfig config;
          config.label = label;
          shell::WindowPtr window = app.get_window(label);  // "main" comes with the context
          if (!window) window = app.create_window(config).value_or(nullptr);
          if (window) (void)window->show();
        }
        ready.set_value();
        return Status{};
      };
      shell::headless::Options options;
      options.paths = paths;
      options.args = args;
      auto built = shell::headless::build(std::move(builder), std::move(context), options);
      shell = built.get();
      return std::unique_ptr<shell::Runner>(std::move(built));
    });
    driver.join();
    EXPECT_EQ(code, 0) << "round " << round;
    EXPECT_TRUE(app_there_while_enabling) << "round " << round;
    delay.open();  // the check's delay ends after the application is gone
    std::lock_guard lock(threads_mutex);
    for (auto& thread : threads) thread.join();
  }
  ::unsetenv("APPDATA");
}

// A setter answered while the disk refused the write; the way is free again
// and the program ends while a command is still in flight. The change is on
// disk before the exit waits for that command (the session may kill the
// program long before the wait is over), and what the command changed
// during the wait is written after it.
TEST(RunRoutine, TheExitSavesBeforeItWaitsForWorkInFlightAndAgainAfterIt) {
  testing::TempDir dir;
  ::setenv("APPDATA", dir.path().c_str(), 1);
  const std::filesystem::path file = dir / "com.morvanta.pelu" / store::kSettingsFileName;
  auto file_text = [&] {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::string seen_at_wait;
  std::thread command;
  int code = run_application(
      {"pelu"},
      [&](shell::Builder builder, shell::AppContext context, shell::Paths paths,
          std::vector<std::string> args) -> Result<std::unique_ptr<shell::Runner>> {
        builder.setup = [&](shell::App& app) {
          auto opened = store::open_settings_store(app);
          if (!opened.ok()) return Status{Err{opened.error()}};
          store::SettingsStorePtr settings = opened.value();
          std::filesystem::create_directories(file / "in-the-way");
          settings->set("target_lang", "Answered");
          EXPECT_FALSE(settings->save().ok());
          std::filesystem::remove_all(file);
          // The command in flight: it holds the application until the exit's
          // wait has begun, and changes a setting then.
          std::shared_ptr<AppUse> gate = app_use_of(app);
          command = std::thread([gate, settings, &seen_at_wait, &file_text, hold = gate->hold()]() mutable {
            EXPECT_TRUE(testing::eventually([&] { return gate->closed(); }));
            seen_at_wait = file_text();
            settings->set("history_size", 5);
            hold = AppUse::Hold();
          });
          app.exit(0);
          return Status{};
        };
        shell::headless::Options options;
        options.paths = paths;
        options.args = args;
        return std::unique_ptr<shell::Runner>(
            shell::headless::build(std::move(builder), std::move(context), options));
      });
  command.join();
  EXPECT_EQ(code, 0);
  EXPECT_NE(seen_at_wait.find("\"target_lang\": \"Answered\""), std::string::npos) << seen_at_wait;
  EXPECT_EQ(seen_at_wait.find("history_size"), std::string::npos) << seen_at_wait;
  EXPECT_NE(file_text().find("\"history_size\": 5"), std::string::npos) << file_text();
  store::forget_settings_store(dir / "com.morvanta.pelu");
  ::unsetenv("APPDATA");
}

TEST(RunRoutine, ContextThreadHasALargeStackAndItsFailureIsReported) {
  auto built = build_context_on_large_stack([]() -> Result<shell::AppContext> {
    // Uses more stack than a default 2 MiB thread offers... on purpose kept
    // moderate: 6 MiB fits only in the 8 MiB stack.
    volatile char big[6 * 1024 * 1024];
    big[0] = 1;
    big[sizeof(big) - 1] = 1;
    shell::AppContext context;
    context.identifier = std::to_string(big[0] + big[sizeof(big) - 1]);
    return context;
  });
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built->identifier, "2");
  auto failed = build_context_on_large_stack([]() -> Result<shell::AppContext> { return Err{"bad config"}; });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "bad config");
}

}  // namespace
}  // namespace pelu
