#include "lib.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "app/app_config.h"
#include "app_use.h"
#include "ocr_engine/allocator.h"
#include "clipboard_watch.h"
#include "commands/dispatcher.h"
#include "core/file_read.h"
#include "core/text.h"
#include "store/settings_store.h"
#include "second_instance.h"
#include "setup.h"
#include "tts/playback.h"
#include "window_events.h"

namespace pelu {
namespace {

constexpr std::string_view kDisableGpu = "--disable-gpu";
constexpr std::size_t kContextStackSize = 8 * 1024 * 1024;
// How long the end of the run waits for the work still using the application
// (a focus check, a command in flight) before it ends without it.
constexpr std::chrono::seconds kAppUseWait{3};

// The variable's value, or nothing when it is unset or not valid text.
std::optional<std::string> read_variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

Status set_variable(const char* name, const std::string& value) {
  if (::setenv(name, value.c_str(), 1) != 0) {
    return Err{std::string("failed to set environment variable ") + name + ": " + std::strerror(errno)};
  }
  return {};
}

// Keeps a shell that work still uses alive for the rest of the process.
void keep_until_exit(std::unique_ptr<shell::Runner> runner) {
  static std::mutex mutex;
  static auto* kept = new std::vector<std::unique_ptr<shell::Runner>>();
  std::lock_guard lock(mutex);
  kept->push_back(std::move(runner));
}

std::string product_of(shell::App& app) {
  return app.context().product_name.empty() ? "Pelu" : app.context().product_name;
}

// What never reached the disk, written to standard error and the log; its
// text, or nothing when all is saved.
std::optional<std::string> tell_unsaved_changes(shell::App& app) {
  auto failure = store::unsaved_settings_failure();
  if (!failure) return std::nullopt;
  const std::string text = store::save_failure_text(*failure, product_of(app), true);
  std::fprintf(stderr, "%s\n", text.c_str());
  spdlog::error("{}", text);
  return text;
}

}  // namespace

std::optional<std::string> strip_disable_gpu_argument(std::string_view text) {
  if (text == kDisableGpu) return std::string();
  if (text.size() > kDisableGpu.size() && text.substr(text.size() - kDisableGpu.size()) == kDisableGpu &&
      text[text.size() - kDisableGpu.size() - 1] == ' ') {
    return std::string(text.substr(0, text.size() - kDisableGpu.size() - 1));
  }
  return std::nullopt;
}

namespace {

// The variable's value when it names an absolute path; the XDG rule ignores
// a relative one (it would follow the working directory).
const char* absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0] == '/' ? value : nullptr;
}

}  // namespace

std::optional<std::filesystem::path> settings_folder() {
  if (const char* appdata = absolute_variable("APPDATA")) return std::filesystem::path(appdata) / app::kIdentifier;
  if (const char* config = absolute_variable("XDG_CONFIG_HOME")) return std::filesystem::path(config) / app::kIdentifier;
  if (const char* home = absolute_variable("HOME")) return std::filesystem::path(home) / ".config" / app::kIdentifier;
  return std::nullopt;
}

std::optional<std::filesystem::path> local_data_folder() {
  if (const char* data = absolute_variable("XDG_DATA_HOME")) return std::filesystem::path(data) / app::kIdentifier;
  if (const char* home = absolute_variable("HOME")) {
    return std::filesystem::path(home) / ".local" / "share" / app::kIdentifier;
  }
  return std::nullopt;
}

shell::Paths resolve_paths() {
  shell::Paths paths;
  paths.app_config_dir = settings_folder();
  paths.app_data_dir = paths.app_config_dir;
  std::error_code error;
  paths.temp_dir = std::filesystem::temp_directory_path(error);
  if (error) paths.temp_dir = "/tmp";
  paths.executable = std::filesystem::read_symlink("/proc/self/exe", error);
  paths.app_local_data_dir = local_data_folder();
  if (!paths.executable.empty()) paths.resource_dir = paths.executable.parent_path();
  return paths;
}

bool read_hardware_acceleration(const std::optional<std::filesystem::path>& settings_file, std::uintmax_t limit) {
  if (!settings_file) return true;
  // Read at most one byte more than the limit, to see whether the file passes
  // it; only a regular file is read (a FIFO there must not hold up the start).
  const std::size_t wanted = limit < SIZE_MAX ? static_cast<std::size_t>(limit) + 1 : SIZE_MAX;
  auto read = read_regular_file(*settings_file, wanted);
  if (!read) return true;
  const std::string& bytes = read.value();
  if (bytes.size() > limit) return true;
  Json document = parse_json_or_discarded(bytes);
  if (document.is_discarded() || !document.is_object()) return true;
  auto found = document.find("hardware_acceleration");
  return !(found != document.end() && found->is_boolean() && found->get<bool>() == false);
}

Status apply_browser_arguments(bool acceleration_on) {
  if (!acceleration_on) {
    std::string text = read_variable(kBrowserArgumentsVariable).value_or("");
    std::string base = strip_disable_gpu_argument(text).value_or(text);
    return set_variable(kBrowserArgumentsVariable, base.empty() ? std::string(kDisableGpu) : base + " " + std::string(kDisableGpu));
  }
  auto text = read_variable(kBrowserArgumentsVariable);
  if (!text) return {};
  auto stripped = strip_disable_gpu_argument(*text);
  if (!stripped) return {};
  if (stripped->empty()) {
    if (::unsetenv(kBrowserArgumentsVariable) != 0) {
      return Err{std::string("failed to remove environment variable ") + kBrowserArgumentsVariable + ": " +
                 std::strerror(errno)};
    }
    return {};
  }
  return set_variable(kBrowserArgumentsVariable, *stripped);
}

shell::Builder assemble_builder() {
  using shell::PluginKind;
  shell::Builder builder;
  builder.plugin(PluginKind::Opener)
      .plugin(PluginKind::DeepLink)
      .plugin(PluginKind::SingleInstance)
      .plugin(PluginKind::GlobalShortcut)
      .plugin(PluginKind::Store)
      .plugin(PluginKind::Clipboard)
      .plugin(PluginKind::Dialog)
      .plugin(PluginKind::FileSystem)
      .plugin(PluginKind::Autostart)
      .plugin(PluginKind::Updater)
      .plugin(PluginKind::Process);
  builder.autostart_args = {"--minimized"};
  builder.on_second_instance = handle_second_instance;
  builder.window_event_handlers.push_back(handle_window_event);
  builder.setup = setup_application;
  builder.invoke_handler = commands::dispatch_command;
  // The settings are written at once when the program ends, so that a
  // change answered as saved is on disk even when the session kills the
  // program soon after its signal; a playback still sounding is closed so
  // that its end cannot reach a gone application. Then the work still using
  // the application (focus checks, posted tasks, commands in flight) is
  // waited for, and no new work starts; the loop has stopped, so their
  // requests to it return at once. What that work changed meanwhile is
  // written afterwards.
  builder.on_exit = [](shell::App& app) {
    store::flush_settings_store();
    (void)tts::stop_playback();
    (void)app_use_of(app)->close_and_wait(kAppUseWait);
    store::flush_settings_store_changes();
    // Changes that never reached the disk: written to standard error and the
    // log, and shown in a box the user reads before the end. The store goes
    // on trying while the box is up; once the changes land the box closes,
    // as what it says no longer holds. A signal that ends the program shows
    // no box (a logout waits for nobody).
    if (auto text = tell_unsaved_changes(app)) {
      const std::string product = product_of(app);
      if (auto dialogs = app.dialogs(); dialogs.ok()) {
        (void)(*dialogs)->notice(product + ": changes not saved", *text,
                                 [] { return store::unsaved_settings_failure().has_value(); });
      }
      if (!store::unsaved_settings_failure()) {
        const std::string saved = fmt::format("{} saved these changes after all.", product);
        std::fprintf(stderr, "%s\n", saved.c_str());
        spdlog::info("{}", saved);
      }
    }
  };
  // The display gone (the session's server ended): what was set is written
  // at once, and what could not be is told where no box can be.
  builder.on_display_lost = [](shell::App& app) {
    store::flush_settings_store();
    (void)tell_unsaved_changes(app);
    spdlog::default_logger()->flush();
  };
  return builder;
}

Result<shell::AppContext> build_context_on_large_stack(std::function<Result<shell::AppContext>()> build) {
  struct Job {
    std::function<Result<shell::AppContext>()> build;
    std::optional<Result<shell::AppContext>> result;
  } job{std::move(build), std::nullopt};

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackSize);
  pthread_t thread;
  int error = pthread_create(
      &thread, &attributes,
      [](void* raw) -> void* {
        auto* job = static_cast<Job*>(raw);
        pthread_setname_np(pthread_self(), "app-context");
        try {
          job->result = job->build();
        } catch (const std::exception& e) {
          job->result = Err{std::string(e.what())};
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (error != 0) return Err{std::string("unable to create thread with 8MiB stack: ") + std::strerror(error)};
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

Status setup_application(shell::App& app) { return run_setup(app, default_setup_steps()); }

int run_application(const std::vector<std::string>& args, const ShellFactory& make_shell) {
  // The heap policy of the OCR models takes hold only for threads started
  // after it, so it is set before any of ours.
  (void)ocr_engine::keep_model_memory_in_heap();
  // 1-3. Browser arguments from the settings file, before any other thread exists.
  auto folder = settings_folder();
  std::optional<std::filesystem::path> settings_file;
  if (folder) settings_file = *folder / kSettingsFileName;
  if (Status status = apply_browser_arguments(read_hardware_acceleration(settings_file)); !status.ok()) {
    std::fprintf(stderr, "%s\n", status.error().c_str());
    return 101;
  }
  // 4-5. Plug-ins in their order, then the handlers.
  shell::Builder builder = assemble_builder();
  // 6. The application context, on a thread with a large stack.
  auto context = build_context_on_large_stack(app::build_app_context);
  if (!context.ok()) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n", context.error().c_str());
    return 101;
  }
  // 7. The shell and its event loop.
  auto shell = make_shell(std::move(builder), std::move(context).value(), resolve_paths(), args);
  if (!shell.ok()) {
    std::fprintf(stderr, "error while running the application: %s\n", shell.error().c_str());
    return 101;
  }
  int code = shell.value()->run();
  // The clipboard watch thread outlives the loop; it must let go of the
  // application before the application goes.
  stop_clipboard_watch();
  // Work that still uses the application after the wait at exit (a command
  // waiting for a slow reply) keeps it: the shell is then never destroyed,
  // and the process ends around it.
  if (!app_use_of(shell.value()->app())->close_and_wait(std::chrono::milliseconds(0))) {
    keep_until_exit(std::move(shell).value());
  }
  return code;
}

}  // namespace pelu
