// The life of the process: the run routine (browser arguments from the
// settings file, the shell assembled with its plug-ins and handlers, the
// application context built on a large stack, the event loop) and the setup
// routine the shell runs once at start.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "shell/shell.h"

namespace pelu {

inline constexpr const char* kBrowserArgumentsVariable = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr const char* kSettingsFileName = "kalm_focus.json";
// The start-up read gives a settings file up beyond this size.
inline constexpr std::uintmax_t kStartupSettingsReadLimit = 64ull * 1024 * 1024;

// "--disable-gpu" -> ""; "A --disable-gpu" -> "A"; anything else -> nothing.
std::optional<std::string> strip_disable_gpu_argument(std::string_view text);

// The settings folder: $APPDATA/<id> when APPDATA is set, else the XDG config
// folder ($XDG_CONFIG_HOME or ~/.config) followed by <id>. A variable that
// holds no absolute path counts as unset (the XDG rule). Nothing when no
// folder can be named.
std::optional<std::filesystem::path> settings_folder();

// The local data folder: $XDG_DATA_HOME (or ~/.local/share) followed by
// <id>, relative values ignored likewise. Nothing when no folder can be named.
std::optional<std::filesystem::path> local_data_folder();

// Where the program keeps its files (settings, data, temp, executable).
shell::Paths resolve_paths();

// Whether hardware acceleration is on, from the settings file read directly:
// off only when the file holds a JSON object whose "hardware_acceleration" is
// exactly false. A missing, unreadable, oversized or invalid file means on.
bool read_hardware_acceleration(const std::optional<std::filesystem::path>& settings_file,
                                std::uintmax_t limit = kStartupSettingsReadLimit);

// Rewrites the browser-arguments variable of this process for the given
// acceleration state. Fails only when the environment cannot be changed.
Status apply_browser_arguments(bool acceleration_on);

// The builder with the plug-ins in their fixed order and the three handlers.
shell::Builder assemble_builder();

// Builds the application context on a thread with an 8 MiB stack and joins it.
// Fails with "unable to create thread with 8MiB stack: ..." when that thread
// cannot be made; a failure inside the build is the context's own error.
Result<shell::AppContext> build_context_on_large_stack(std::function<Result<shell::AppContext>()> build);

// The setup routine the shell runs once on the event loop.
Status setup_application(shell::App& app);

// Makes the shell from the builder and the context; the program passes the
// desktop backend, tests the headless one.
using ShellFactory = std::function<Result<std::unique_ptr<shell::Runner>>(
    shell::Builder, shell::AppContext, shell::Paths, std::vector<std::string> args)>;

// The whole life of the process; returns the exit status when the loop ends.
int run_application(const std::vector<std::string>& args, const ShellFactory& make_shell);

}  // namespace pelu
