// The three global shortcuts (summon, snipe, translate-screen): parsing of
// shortcut texts such as "Ctrl+Alt+Z", their registration through the shell's
// global-shortcut facility with one handler per role, the shortcut commands
// and the start-up registration, and the handlers, above all the summon
// shortcut's selection grab, which copies the foreground application's
// selection and brings the main panel up with it.
//
// Callers: the command table (the three commands), the setup routine
// (register_shortcuts_at_startup, on the event loop), the window-event
// policy (enable_shortcuts, on a worker).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "commands/dispatcher.h"
#include "core/result.h"
#include "platform/key_simulator.h"
#include "shell/shell.h"

namespace pelu::global_shortcut {

// A set of modifiers (the shell's Accelerator bits) and one letter A to Z.
struct Shortcut {
  std::uint32_t modifiers = 0;
  char key = 'A';
  bool operator==(const Shortcut&) const = default;
};

// The facility's form of a shortcut ("KeyZ" with the same modifier bits).
shell::Accelerator to_accelerator(const Shortcut& shortcut);

// "Ctrl+Alt+Z" and the like; "Unsupported key: {}" for the first piece that is
// neither a modifier word nor one letter, "No key specified in shortcut"
// when no letter came.
Result<Shortcut> parse_shortcut(std::string_view text);

inline constexpr const char* kDefaultSummon = "Ctrl+Alt+Z";
inline constexpr const char* kDefaultSnipe = "Ctrl+Alt+S";
inline constexpr const char* kDefaultTranslateScreen = "Ctrl+Alt+T";

// Makes the three texts the registered shortcuts, each with its handler.
// Nothing is touched until all three parse; a failed registration leaves
// the ones registered before it in this call.
Status apply_shortcuts(shell::App& app, std::string_view summon, std::string_view snipe,
                       std::string_view translate_screen);

// Registers the three texts stored in the settings (defaults where the store
// cannot be read).
Status enable_shortcuts(shell::App& app);
// enable_shortcuts with its outcome dropped; the setup routine waits for it.
void register_shortcuts_at_startup(shell::App& app);

commands::Answer clear_shortcuts(commands::Call& call);
commands::Answer enable_shortcuts_command(commands::Call& call);
commands::Answer update_shortcuts(commands::Call& call);

// ---------------------------------------------------------------------------
// Handlers and the selection grab

// What the grab needs of the system; tests give fakes.
struct GrabDeps {
  std::function<void(std::chrono::milliseconds)> sleep;
  // Empty or failing: no keys are sent.
  platform::KeySimulatorFactory make_simulator;
  // Starts `body` on a thread of its own, not joined.
  std::function<void(std::function<void()> body)> start_thread;
};
GrabDeps default_grab_deps(shell::App& app);

// The handlers apply_shortcuts attaches: each acts on a press of its own
// shortcut only.
void on_summon_shortcut(shell::App& app, const Shortcut& own, const shell::Accelerator& fired,
                        shell::ShortcutState state, const GrabDeps& deps);
void on_snipe_shortcut(shell::App& app, const Shortcut& own, const shell::Accelerator& fired,
                       shell::ShortcutState state);
void on_translate_screen_shortcut(shell::App& app, const Shortcut& own, const shell::Accelerator& fired,
                                  shell::ShortcutState state);

// One selection grab: save the clipboard, release the modifiers, clear the
// clipboard, send Ctrl+C, poll for the copy (20 times, 10 ms apart), put the
// saved text back on a miss, then show "main" and emit "ghost-shown" with
// the trimmed copy ("" on a miss).
void summon_with_selection(shell::App& app, const GrabDeps& deps);

// Whether a grab is running. Grabs run one at a time: a summon press during
// a grab is dropped, so that a second grab never restores its own empty
// clipboard over the text the first one copied.
bool grab_running();

}  // namespace pelu::global_shortcut
