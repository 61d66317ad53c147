/*
 * Turns shortcut texts into registrations with the shell and runs what a press sets off. A text
 * passes through parse_shortcut and to_accelerator, and apply_with gives the facility one callback
 * per role. A press then either posts a window command or starts a selection grab on another
 * thread. GRAB_RUNNING is shared between presses: the summon handler sets it and the end of the
 * grab clears it. The callbacks hold the application by plain pointer, so it must outlive the
 * registrations.
 */
#include "global_shortcut/shortcuts.h"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "app_use.h"
#include "commands/window_commands.h"
#include "core/text.h"
#include "main_window.h"
#include "runtime/async_runtime.h"
#include "store/settings.h"

namespace pelu::global_shortcut {
namespace {

using shell::Accelerator;

// Full Unicode upper-casing, independent of the process's locale.
std::string upper_case(std::string_view text) {
  icu::UnicodeString wide = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  // The root locale matters for matching: under Turkish rules the "i" of "win" would become a
  // dotted capital and no longer equal "WIN".
  wide.toUpper(icu::Locale::getRoot());
  std::string out;
  wide.toUTF8String(out);
  return out;
}

// True from an accepted summon press until its grab ends or its thread fails to start.
std::atomic<bool> GRAB_RUNNING{false};

// Lets the next grab start when this one ends.
struct GrabTurn {
  ~GrabTurn() { GRAB_RUNNING.store(false); }
};

// Key releases are refused here, so one stroke of the shortcut acts once.
bool fired_own(const Shortcut& own, const Accelerator& fired, shell::ShortcutState state) {
  return state == shell::ShortcutState::Pressed && fired == to_accelerator(own);
}

Status apply_with(shell::App& app, std::string_view summon, std::string_view snipe, std::string_view translate_screen,
                  const std::function<GrabDeps()>& grab_deps) {
  auto summon_key = parse_shortcut(summon);
  if (!summon_key.ok()) return Err{summon_key.take_error()};
  auto snipe_key = parse_shortcut(snipe);
  if (!snipe_key.ok()) return Err{snipe_key.take_error()};
  auto screen_key = parse_shortcut(translate_screen);
  if (!screen_key.ok()) return Err{screen_key.take_error()};

  // The facility is fetched before anything is unregistered, so when it is missing the current
  // shortcuts stay in place.
  auto facility = app.global_shortcuts();
  if (!facility.ok()) return Err{facility.take_error()};
  shell::GlobalShortcuts& shortcuts = **facility;
  (void)shortcuts.unregister_all();

  shell::App* handle = &app;
  // The callbacks outlive this call, so they capture copies of the shortcuts rather than
  // references to these locals.
  Shortcut own_summon = *summon_key, own_snipe = *snipe_key, own_screen = *screen_key;
  if (Status s = shortcuts.register_shortcut(to_accelerator(own_summon),
                                             [handle, own_summon, grab_deps](const Accelerator& fired,
                                                                             shell::ShortcutState state) {
                                               // on_summon_shortcut makes the same test, but
                                               // testing here first avoids building the grab's
                                               // dependencies for a release.
                                               if (!fired_own(own_summon, fired, state)) return;
                                               on_summon_shortcut(*handle, own_summon, fired, state, grab_deps());
                                             });
      !s.ok()) {
    return s;
  }
  if (Status s = shortcuts.register_shortcut(to_accelerator(own_snipe),
                                             [handle, own_snipe](const Accelerator& fired, shell::ShortcutState state) {
                                               on_snipe_shortcut(*handle, own_snipe, fired, state);
                                             });
      !s.ok()) {
    return s;
  }
  return shortcuts.register_shortcut(to_accelerator(own_screen),
                                     [handle, own_screen](const Accelerator& fired, shell::ShortcutState state) {
                                       on_translate_screen_shortcut(*handle, own_screen, fired, state);
                                     });
}

}  // namespace

Accelerator to_accelerator(const Shortcut& shortcut) {
  return Accelerator{shortcut.modifiers, std::string("Key") + shortcut.key};
}

// Splits at each '+' and sorts every piece, trimmed and upper-cased, into a modifier bit or the
// key. Order and case do not matter, a repeated modifier changes nothing, and a lone letter is
// accepted without modifiers. An empty piece, as in "Ctrl++Z" or an empty text, is an unsupported
// key.
Result<Shortcut> parse_shortcut(std::string_view text) {
  Shortcut shortcut;
  // shortcut.key starts as 'A', so it cannot show whether a letter came; without this flag
  // "Ctrl+Alt" would pass as Ctrl+Alt+A.
  bool has_key = false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('+', start);
    std::string_view piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // The error below quotes this form, so " f5 " is reported as "Unsupported key: F5".
    std::string word = upper_case(text::trim(piece));
    if (word == "ALT") {
      shortcut.modifiers |= Accelerator::kAlt;
    } else if (word == "CTRL" || word == "CONTROL") {
      shortcut.modifiers |= Accelerator::kControl;
    } else if (word == "SHIFT") {
      shortcut.modifiers |= Accelerator::kShift;
    } else if (word == "WIN" || word == "SUPER" || word == "META" || word == "COMMAND") {
      shortcut.modifiers |= Accelerator::kSuper;
    } else if (word.size() == 1 && word[0] >= 'A' && word[0] <= 'Z') {
      shortcut.key = word[0];
      has_key = true;
    } else {
      return Err{fmt::format("Unsupported key: {}", word)};
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (!has_key) return Err{std::string("No key specified in shortcut")};
  return shortcut;
}

Status apply_shortcuts(shell::App& app, std::string_view summon, std::string_view snipe,
                       std::string_view translate_screen) {
  shell::App* handle = &app;
  // The dependencies are made at each press, not now, so the key input is looked up in the
  // application's state at that time.
  return apply_with(app, summon, snipe, translate_screen, [handle] { return default_grab_deps(*handle); });
}

Status enable_shortcuts(shell::App& app) {
  // Each default stands in only for its own failed read. A stored text that reads well but does
  // not parse is not replaced: apply_shortcuts then fails and leaves the current registrations
  // alone.
  std::string summon = store::get_summon_shortcut(app).value_or(std::string(kDefaultSummon));
  std::string snipe = store::get_snipe_shortcut(app).value_or(std::string(kDefaultSnipe));
  std::string screen = store::get_translate_screen_shortcut(app).value_or(std::string(kDefaultTranslateScreen));
  return apply_shortcuts(app, summon, snipe, screen);
}

void register_shortcuts_at_startup(shell::App& app) { (void)enable_shortcuts(app); }

commands::Answer clear_shortcuts(commands::Call& call) {
  // Without a facility there is nothing to clear, and the answer is still ok.
  if (auto facility = call.app.global_shortcuts(); facility.ok()) (void)(*facility)->unregister_all();
  return commands::ok();
}

commands::Answer enable_shortcuts_command(commands::Call& call) { return commands::from_status(enable_shortcuts(call.app)); }

commands::Answer update_shortcuts(commands::Call& call) {
  commands::Args args(call);
  std::string summon = args.string("summon");
  std::string snipe = args.string("snipe");
  std::string screen = args.string("translateScreen");
  // Checked once after the three reads, before any registration changes.
  if (!args.ok()) return args.error();
  return commands::from_status(apply_shortcuts(call.app, summon, snipe, screen));
}

// ---------------------------------------------------------------------------

GrabDeps default_grab_deps(shell::App& app) {
  GrabDeps deps;
  deps.sleep = [](std::chrono::milliseconds delay) { std::this_thread::sleep_for(delay); };
  // Without this state make_simulator stays empty, and the grab still runs but sends no keys.
  if (auto input = app.state<platform::KeyInput>()) deps.make_simulator = input->make;
  // Nobody joins the thread, so the body must own or keep alive what it uses.
  deps.start_thread = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
  return deps;
}

bool grab_running() { return GRAB_RUNNING.load(); }

void on_summon_shortcut(shell::App& app, const Shortcut& own, const Accelerator& fired, shell::ShortcutState state,
                        const GrabDeps& deps) {
  if (!fired_own(own, fired, state)) return;
  // exchange reads and sets in one step, so two presses at the same moment cannot both start a
  // grab.
  if (GRAB_RUNNING.exchange(true)) return;  // a grab is under way: this press is dropped
  try {
    // gate and deps are captured by value because the caller's copies may be gone before the
    // thread runs. The application itself is used only once the gate grants a hold, which the wait
    // at exit takes into account.
    deps.start_thread([&app, gate = app_use_of(app), deps] {
      // Declared before the hold is requested, so the flag is cleared even when the hold is
      // refused.
      GrabTurn turn;
      if (auto hold = gate->hold()) summon_with_selection(app, deps);
    });
  } catch (const std::exception& e) {
    // No GrabTurn exists when the thread did not start; left set, the flag would make every later
    // summon press drop.
    GRAB_RUNNING.store(false);
    std::fprintf(stderr, "[shortcut] selection grab not started: %s\n", e.what());
  }
}

void on_snipe_shortcut(shell::App& app, const Shortcut& own, const Accelerator& fired, shell::ShortcutState state) {
  if (!fired_own(own, fired, state)) return;
  post_while_app_runs(app, [&app] { (void)commands::window::open_sniper_window(app); });
}

void on_translate_screen_shortcut(shell::App& app, const Shortcut& own, const Accelerator& fired,
                                  shell::ShortcutState state) {
  if (!fired_own(own, fired, state)) return;
  post_while_app_runs(app, [&app] { (void)commands::window::start_screen_capture_choice(app); });
}

// Blocks its thread for 40 ms at best and 230 ms on a miss (10 + 20 + 20 times 10), not counting
// the clipboard calls, so it must not run on the event loop.
void summon_with_selection(shell::App& app, const GrabDeps& deps) {
  using namespace std::chrono_literals;
  using platform::Key;
  using platform::KeyDirection;

  // Stays null when no simulator can be made; send then does nothing, and the grab goes on to show
  // the panel.
  std::unique_ptr<platform::KeySimulator> keys;
  if (deps.make_simulator) {
    auto made = deps.make_simulator();
    if (made.ok()) keys = std::move(made).value();
  }
  auto send = [&keys](Key key, KeyDirection direction) {
    if (keys) (void)keys->send(key, direction);
  };
  shell::Clipboard* clipboard = nullptr;
  if (auto facility = app.clipboard(); facility.ok()) clipboard = *facility;
  auto read = [clipboard]() -> Result<std::string> {
    if (!clipboard) return Err{std::string("no clipboard")};
    return clipboard->read_text();
  };
  auto write = [clipboard](const std::string& text) {
    if (clipboard) (void)clipboard->write_text(text);
  };

  // A failed read is kept as an empty text, which is also what a miss then writes back.
  std::string saved = read().value_or(std::string());
  // The user is probably still holding the summon keys; with Alt down, the C sent below would
  // arrive as Ctrl+Alt+C instead of a copy.
  for (Key key : {Key::Control, Key::Alt, Key::Shift, Key::Meta}) send(key, KeyDirection::Release);
  deps.sleep(10ms);
  // With the clipboard emptied, text found by the polling below counts as the new copy and not as
  // what was there before.
  write("");
  deps.sleep(20ms);
  send(Key::Control, KeyDirection::Press);
  send(Key::C, KeyDirection::Click);
  send(Key::Control, KeyDirection::Release);

  std::string captured;
  // Ends at the first text that is not blank. A selection of white space alone trims to nothing,
  // so it is polled to the end and treated as a miss.
  for (int attempt = 0; attempt < 20 && captured.empty(); ++attempt) {
    deps.sleep(10ms);
    auto text = read();
    if (text.ok()) captured = std::string(text::trim(text.value()));
  }
  // After a successful grab the saved text is not put back: the clipboard keeps the copied
  // selection.
  if (captured.empty()) write(saved);

  // Without a main window the event is not emitted either, though the clipboard has already been
  // changed.
  if (auto main = app.get_window(kMainWindowLabel)) {
    (void)main->show();
    (void)main->set_focus();
    (void)app.emit("ghost-shown", Json(captured));
  }
  keys.reset();
}

}  // namespace pelu::global_shortcut
