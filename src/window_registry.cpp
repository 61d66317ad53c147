/*
 * Turns JSON option objects into window configuration records and hands out secondary windows made
 * from them. A static table maps each accepted option name to a reader that checks the value's
 * JSON type and writes one member of the record; the first refusal stops the reading. A second
 * static table holds the registry labels with their build functions, and each record is built
 * once, on demand, behind its own once flag. ensure_window ties these together: it looks for a
 * live window, fetches the record, then looks again and creates the window under one global lock.
 * Failures are reported after that lock is released.
 */
#include "window_registry.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <functional>
#include <optional>

#include "clipboard_watch.h"
#include "commands/dispatcher.h"
#include "logging.h"
#include "webview_recovery.h"

namespace pelu {
namespace {

using shell::WindowConfig;

// ---------------------------------------------------------------------------
// Reading an option object

// What a field reader makes of one value: nothing, or the reader's refusal.
using FieldRead = std::optional<std::string>;
using FieldReader = std::function<FieldRead(WindowConfig&, const Json&)>;

// One option of the record. All spellings of an option share a single Field, so read_fields can
// tell that "user-agent" and "userAgent" set the same member.
struct Field {
  std::vector<std::string_view> names;  // aliases first, as the error text lists them
  // Also the name a duplicate is reported under, whichever spelling the object used.
  std::string_view key;                 // the camelCase key
  // Writes the member only when the value is accepted; on a refusal the record keeps what it had.
  FieldReader read;
};

std::string refusal(const Json& value, std::string_view expected) { return commands::invalid_type(value, expected); }

// The returned reader captures just the pointer to member, not a record, so one reader in the
// static table serves every WindowConfig. Null is no boolean and is refused here; leaving the
// option out is the way to keep the default.
FieldReader boolean(bool WindowConfig::*member) {
  return [member](WindowConfig& c, const Json& v) -> FieldRead {
    if (!v.is_boolean()) return refusal(v, "a boolean");
    c.*member = v.get<bool>();
    return std::nullopt;
  };
}

// For members that must hold a string: null is refused, unlike in optional_text. An empty string
// is accepted.
FieldReader text(std::string WindowConfig::*member) {
  return [member](WindowConfig& c, const Json& v) -> FieldRead {
    if (!v.is_string()) return refusal(v, "a string");
    c.*member = v.get<std::string>();
    return std::nullopt;
  };
}

// Null is a valid value here and clears the member, so an explicit null and a string are both
// accepted while other types are refused.
FieldReader optional_text(std::optional<std::string> WindowConfig::*member) {
  return [member](WindowConfig& c, const Json& v) -> FieldRead {
    if (v.is_null()) {
      (c.*member).reset();
      return std::nullopt;
    }
    if (!v.is_string()) return refusal(v, "a string");
    c.*member = v.get<std::string>();
    return std::nullopt;
  };
}

FieldReader number(double WindowConfig::*member) {
  return [member](WindowConfig& c, const Json& v) -> FieldRead {
    // Integers and fractions both pass, so an option written as 400 is stored as 400.0. No range
    // is checked: zero and negative numbers go through as well.
    if (!v.is_number()) return refusal(v, "f64");
    c.*member = v.get<double>();
    return std::nullopt;
  };
}

// As number, but null clears the member, which leaves the record with no value for that limit or
// position.
FieldReader optional_number(std::optional<double> WindowConfig::*member) {
  return [member](WindowConfig& c, const Json& v) -> FieldRead {
    if (v.is_null()) {
      (c.*member).reset();
      return std::nullopt;
    }
    if (!v.is_number()) return refusal(v, "f64");
    c.*member = v.get<double>();
    return std::nullopt;
  };
}

// Stores the JSON value as it stands, without checking its shape, so this reader cannot refuse.
// Whoever uses the member has to check the structure itself.
FieldReader any_value(std::optional<Json> WindowConfig::*member) {
  return [member](WindowConfig& c, const Json& v) -> FieldRead {
    if (v.is_null()) {
      (c.*member).reset();
    } else {
      c.*member = v;
    }
    return std::nullopt;
  };
}

// The boolean counterpart of the optional readers. Only one option needs it, so it is a plain
// function with the reader's signature and goes into the table directly.
FieldRead read_devtools(WindowConfig& c, const Json& v) {
  if (v.is_null()) {
    c.devtools.reset();
    return std::nullopt;
  }
  if (!v.is_boolean()) return refusal(v, "a boolean");
  c.devtools = v.get<bool>();
  return std::nullopt;
}

// A colour as an array of three or four integers 0 to 255 (red, green, blue,
// alpha), or "#rrggbb" / "#rrggbbaa".
FieldRead read_color(WindowConfig& c, const Json& v) {
  constexpr std::string_view expected = "a tuple of 3 or 4 integers 0 to 255, or a hex colour string";
  if (v.is_null()) {
    // Null means no colour at all, which differs from a transparent one: the member ends up empty.
    c.background_color.reset();
    return std::nullopt;
  }
  // Alpha starts at 255, so a colour given with three parts or as "#rrggbb" comes out opaque.
  std::array<std::uint8_t, 4> parts{0, 0, 0, 255};
  if (v.is_array()) {
    if (v.size() != 3 && v.size() != 4) return refusal(v, expected);
    for (std::size_t i = 0; i < v.size(); ++i) {
      const Json& part = v[i];
      // A number with a fraction part, even 1.0, is no integer and is refused. The range is
      // checked before the cast below, which would otherwise wrap 256 to 0. The refusal describes
      // the offending part, not the whole array.
      if (!part.is_number_integer() || part.get<std::int64_t>() < 0 || part.get<std::int64_t>() > 255) {
        return refusal(part, "u8");
      }
      parts[i] = static_cast<std::uint8_t>(part.get<std::int64_t>());
    }
  } else if (v.is_string()) {
    std::string hex = v.get<std::string>();
    // The length check also keeps the loop in bounds: with 7 or 9 characters the digits after '#'
    // form whole pairs, so hex[i + 2] exists in each round and i / 2 stays below 4.
    if (hex.empty() || hex[0] != '#' || (hex.size() != 7 && hex.size() != 9)) return refusal(v, expected);
    // Each round reads one pair of digits. For "#ff8000", i = 0 gives 15 * 16 + 15 = 255, i = 2
    // gives 8 * 16 + 0 = 128 and i = 4 gives 0; with the preset alpha the colour is {255, 128, 0,
    // 255}.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
      unsigned value = 0;
      for (char ch : {hex[i + 1], hex[i + 2]}) {
        int digit = ch >= '0' && ch <= '9'   ? ch - '0'
                    : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                    : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                             : -1;
        // Marks a character that is no hex digit, such as the 'g' in "#gg0000"; the whole string
        // is then refused.
        if (digit < 0) return refusal(v, expected);
        value = value * 16 + static_cast<unsigned>(digit);
      }
      parts[i / 2] = static_cast<std::uint8_t>(value);
    }
  } else {
    return refusal(v, expected);
  }
  // Assigned only once all parts have been read, so a colour refused halfway leaves the record's
  // earlier value in place.
  c.background_color = shell::Color{parts[0], parts[1], parts[2], parts[3]};
  return std::nullopt;
}

// The fields in record order, each with its accepted names.
const std::vector<Field>& fields() {
  // Built on the first call and never changed afterwards, so threads can share it without a lock.
  // The names are views of string literals and stay valid. A new member of the record becomes
  // settable from JSON only with a row here; the row's position also sets its place in the error
  // text.
  static const std::vector<Field> table = {
      {{"label"}, "label", text(&WindowConfig::label)},
      {{"create"}, "create", boolean(&WindowConfig::create)},
      {{"url"}, "url", text(&WindowConfig::url)},
      {{"user-agent", "userAgent"}, "userAgent", optional_text(&WindowConfig::user_agent)},
      {{"drag-drop-enabled", "dragDropEnabled"}, "dragDropEnabled", boolean(&WindowConfig::drag_drop_enabled)},
      {{"center"}, "center", boolean(&WindowConfig::center)},
      {{"x"}, "x", optional_number(&WindowConfig::x)},
      {{"y"}, "y", optional_number(&WindowConfig::y)},
      {{"width"}, "width", number(&WindowConfig::width)},
      {{"height"}, "height", number(&WindowConfig::height)},
      {{"min-width", "minWidth"}, "minWidth", optional_number(&WindowConfig::min_width)},
      {{"min-height", "minHeight"}, "minHeight", optional_number(&WindowConfig::min_height)},
      {{"max-width", "maxWidth"}, "maxWidth", optional_number(&WindowConfig::max_width)},
      {{"max-height", "maxHeight"}, "maxHeight", optional_number(&WindowConfig::max_height)},
      {{"prevent-overflow", "preventOverflow"}, "preventOverflow", any_value(&WindowConfig::prevent_overflow)},
      {{"resizable"}, "resizable", boolean(&WindowConfig::resizable)},
      {{"maximizable"}, "maximizable", boolean(&WindowConfig::maximizable)},
      {{"minimizable"}, "minimizable", boolean(&WindowConfig::minimizable)},
      {{"closable"}, "closable", boolean(&WindowConfig::closable)},
      {{"title"}, "title", text(&WindowConfig::title)},
      {{"fullscreen"}, "fullscreen", boolean(&WindowConfig::fullscreen)},
      {{"focus"}, "focus", boolean(&WindowConfig::focus)},
      {{"focusable"}, "focusable", boolean(&WindowConfig::focusable)},
      {{"transparent"}, "transparent", boolean(&WindowConfig::transparent)},
      {{"maximized"}, "maximized", boolean(&WindowConfig::maximized)},
      {{"visible"}, "visible", boolean(&WindowConfig::visible)},
      {{"decorations"}, "decorations", boolean(&WindowConfig::decorations)},
      {{"always-on-bottom", "alwaysOnBottom"}, "alwaysOnBottom", boolean(&WindowConfig::always_on_bottom)},
      {{"always-on-top", "alwaysOnTop"}, "alwaysOnTop", boolean(&WindowConfig::always_on_top)},
      {{"visible-on-all-workspaces", "visibleOnAllWorkspaces"}, "visibleOnAllWorkspaces",
       boolean(&WindowConfig::visible_on_all_workspaces)},
      {{"content-protected", "contentProtected"}, "contentProtected", boolean(&WindowConfig::content_protected)},
      {{"skip-taskbar", "skipTaskbar"}, "skipTaskbar", boolean(&WindowConfig::skip_taskbar)},
      {{"windowClassname"}, "windowClassname", optional_text(&WindowConfig::window_classname)},
      {{"theme"}, "theme", optional_text(&WindowConfig::theme)},
      {{"title-bar-style", "titleBarStyle"}, "titleBarStyle", text(&WindowConfig::title_bar_style)},
      {{"traffic-light-position", "trafficLightPosition"}, "trafficLightPosition",
       any_value(&WindowConfig::traffic_light_position)},
      {{"hidden-title", "hiddenTitle"}, "hiddenTitle", boolean(&WindowConfig::hidden_title)},
      {{"accept-first-mouse", "acceptFirstMouse"}, "acceptFirstMouse", boolean(&WindowConfig::accept_first_mouse)},
      {{"tabbing-identifier", "tabbingIdentifier"}, "tabbingIdentifier",
       optional_text(&WindowConfig::tabbing_identifier)},
      {{"additional-browser-args", "additionalBrowserArgs"}, "additionalBrowserArgs",
       optional_text(&WindowConfig::additional_browser_args)},
      {{"shadow"}, "shadow", boolean(&WindowConfig::shadow)},
      {{"window-effects", "windowEffects"}, "windowEffects", any_value(&WindowConfig::window_effects)},
      {{"incognito"}, "incognito", boolean(&WindowConfig::incognito)},
      {{"parent"}, "parent", optional_text(&WindowConfig::parent)},
      {{"proxy-url", "proxyUrl"}, "proxyUrl", optional_text(&WindowConfig::proxy_url)},
      {{"zoom-hotkeys-enabled", "zoomHotkeysEnabled"}, "zoomHotkeysEnabled",
       boolean(&WindowConfig::zoom_hotkeys_enabled)},
      {{"browser-extensions-enabled", "browserExtensionsEnabled"}, "browserExtensionsEnabled",
       boolean(&WindowConfig::browser_extensions_enabled)},
      {{"use-https-scheme", "useHttpsScheme"}, "useHttpsScheme", boolean(&WindowConfig::use_https_scheme)},
      {{"devtools"}, "devtools", read_devtools},
      {{"background-color", "backgroundColor"}, "backgroundColor", read_color},
      {{"background-throttling", "backgroundThrottling"}, "backgroundThrottling",
       optional_text(&WindowConfig::background_throttling)},
      {{"javascript-disabled", "javascriptDisabled"}, "javascriptDisabled", boolean(&WindowConfig::javascript_disabled)},
      {{"allow-link-preview", "allowLinkPreview"}, "allowLinkPreview", boolean(&WindowConfig::allow_link_preview)},
      {{"disable-input-accessory-view", "disableInputAccessoryView", "disable_input_accessory_view"},
       "disableInputAccessoryView", boolean(&WindowConfig::disable_input_accessory_view)},
      {{"data-directory", "dataDirectory"}, "dataDirectory", optional_text(&WindowConfig::data_directory)},
      {{"data-store-identifier", "dataStoreIdentifier"}, "dataStoreIdentifier",
       any_value(&WindowConfig::data_store_identifier)},
      {{"scroll-bar-style", "scrollBarStyle"}, "scrollBarStyle", text(&WindowConfig::scroll_bar_style)},
  };
  return table;
}

// Joined once from the table, so the unknown-field message follows any change to it. It begins
// "one of `label`, `create`, `url`, `user-agent`, `userAgent`", with each alias listed separately.
const std::string& accepted_names() {
  static const std::string list = [] {
    std::string out = "one of ";
    bool first = true;
    for (const auto& field : fields()) {
      for (auto name : field.names) {
        if (!first) out += ", ";
        first = false;
        out += fmt::format("`{}`", name);
      }
    }
    return out;
  }();
  return list;
}

// The reader's error text for an object, without the label.
std::optional<std::string> read_fields(WindowConfig& config, const Json& options) {
  // Arrays, strings and null are refused before the loop; an empty object passes and changes
  // nothing.
  if (!options.is_object()) return refusal(options, "struct WindowConfig");
  const auto& table = fields();
  // One flag for each table row rather than for each spelling. An object with both "min-width" and
  // "minWidth" hits the same row twice and gives "duplicate field `minWidth`".
  std::vector<bool> seen(table.size(), false);
  for (auto it = options.begin(); it != options.end(); ++it) {
    const std::string& key = it.key();
    // The table's size stands for "not found". The outer loop tests for it too, because the break
    // below leaves only the inner loop.
    std::size_t index = table.size();
    for (std::size_t i = 0; i < table.size() && index == table.size(); ++i) {
      for (auto name : table[i].names) {
        if (name == key) {
          index = i;
          break;
        }
      }
    }
    if (index == table.size()) return fmt::format("unknown field `{}`, expected {}", key, accepted_names());
    if (seen[index]) return fmt::format("duplicate field `{}`", table[index].key);
    seen[index] = true;
    // Fields read before a refusal have already been written, so a caller must discard the record
    // when this function returns an error, as read_window_config does.
    if (auto refused = table[index].read(config, it.value())) return refused;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The registry

struct Entry {
  std::string_view label;
  // Called through the once flag in window_config_for, not when the table is made, so a label that
  // is never looked up costs no build.
  shell::WindowConfig (*build)();
  // A once flag can be neither copied nor moved, so the entries are constructed in place and the
  // table is handed out by reference.
  std::once_flag once;
  // Empty until the first lookup. It is written inside the once call and not touched again, which
  // is what lets callers keep pointers to it.
  std::optional<shell::WindowConfig> config;
};

std::array<Entry, 6>& entries() {
  static std::array<Entry, 6> table{{
      {"flyout", flyout_window_config, {}, std::nullopt},
      {"sniper", sniper_window_config, {}, std::nullopt},
      {"history", history_window_config, {}, std::nullopt},
      {"updater", updater_window_config, {}, std::nullopt},
      {"settings", settings_window_config, {}, std::nullopt},
      {"screen-translate", screen_translate_window_config, {}, std::nullopt},
  }};
  return table;
}

// The fourth zero matters: with three parts read_color would fill in an alpha of 255 and the
// background would be opaque black.
Json transparent_black() { return Json::array({0, 0, 0, 0}); }

void report_failure(shell::App& app, const std::string& label, const std::string& error) {
  std::string line = fmt::format("[window] ensure_window({}) failed: {}\n", label, error);
  std::fputs(line.c_str(), stderr);
  // The lookup serves as a test for registry labels, so an unknown label is only written to
  // standard error. The result of the emit is dropped on purpose: the caller returns the original
  // error either way.
  if (window_config_for(label)) (void)app.emit("window-open-failed", Json(label));
}

}  // namespace

Result<shell::WindowConfig> read_window_config(std::string_view label, Json options) {
  // Options missing from the object keep the defaults of WindowConfig.
  WindowConfig config;
  if (auto refused = read_fields(config, options)) {
    return Err{fmt::format("WindowConfig '{}': {}", label, *refused)};
  }
  // Set after the fields are read, so the argument wins over a "label" option in the object.
  config.label = std::string(label);
  return config;
}

shell::WindowConfig build_window_config(std::string_view label, Json options) {
  auto config = read_window_config(label, std::move(options));
  // A refused result holds no record, so the panic must end the program before value() is taken
  // below.
  if (!config.ok()) logging::panic(config.error());
  return std::move(config).value();
}

Json screen_translate_window_options() {
  Json o = Json::object();
  o["title"] = "";
  o["visible"] = false;
  o["decorations"] = false;
  o["transparent"] = true;
  o["alwaysOnTop"] = true;
  o["skipTaskbar"] = true;
  o["fullscreen"] = true;
  o["shadow"] = false;
  o["backgroundColor"] = transparent_black();
  return o;
}

Json flyout_window_options() {
  Json o = Json::object();
  o["title"] = "";
  // The record starts hidden, so creating the window does not by itself put it on the screen.
  o["visible"] = false;
  o["decorations"] = false;
  o["transparent"] = true;
  o["alwaysOnTop"] = true;
  o["skipTaskbar"] = true;
  o["resizable"] = false;
  o["shadow"] = false;
  o["width"] = 1;
  o["height"] = 1;
  o["backgroundColor"] = transparent_black();
  return o;
}

// The sniper is the screen-translate overlay with a title.
Json sniper_window_options() {
  Json o = screen_translate_window_options();
  o["title"] = "Pelu Sniper";
  return o;
}

Json history_window_options() {
  Json o = Json::object();
  o["title"] = "Pelu History";
  // Equal minimum and maximum fix the size at 450 by 600. No "width" or "height" is given, so
  // those members keep their defaults in the record.
  o["minWidth"] = 450;
  o["maxWidth"] = 450;
  o["minHeight"] = 600;
  o["maxHeight"] = 600;
  o["visible"] = false;
  o["decorations"] = false;
  o["alwaysOnTop"] = true;
  o["skipTaskbar"] = true;
  o["transparent"] = false;
  o["center"] = true;
  return o;
}

Json updater_window_options() {
  Json o = Json::object();
  o["title"] = "Pelu Update";
  // Here the starting size is given as well and agrees with both limits; all three numbers of a
  // dimension have to change together.
  o["width"] = 400;
  o["minWidth"] = 400;
  o["maxWidth"] = 400;
  o["height"] = 300;
  o["minHeight"] = 300;
  o["maxHeight"] = 300;
  o["visible"] = false;
  o["decorations"] = false;
  o["alwaysOnTop"] = true;
  o["skipTaskbar"] = false;
  o["transparent"] = false;
  o["center"] = true;
  o["resizable"] = false;
  return o;
}

// Unlike the other option objects this one leaves out "alwaysOnTop", so the record keeps the
// default for it.
Json settings_window_options() {
  Json o = Json::object();
  o["title"] = "Pelu Settings";
  o["minWidth"] = 800;
  o["maxWidth"] = 800;
  o["minHeight"] = 820;
  o["maxHeight"] = 820;
  o["visible"] = false;
  o["decorations"] = false;
  o["skipTaskbar"] = false;
  o["transparent"] = false;
  o["center"] = true;
  return o;
}

// The label given here must equal the one in the entries table: ensure_window passes only the
// record to create_window, so the record's own label is the one the new window gets.
shell::WindowConfig flyout_window_config() { return build_window_config("flyout", flyout_window_options()); }
// kept_overlay_config also asks this function, so the rule for closing and the shows_when_drawn
// flag come from the same list of labels.
bool kept_when_closed(std::string_view label) { return label == "sniper" || label == "screen-translate"; }

// The kept overlays' pages live in the panel's web process: readied ahead,
// they cost little more than their documents.
shell::WindowConfig kept_overlay_config(std::string_view label, Json options) {
  shell::WindowConfig config = build_window_config(label, std::move(options));
  // This member and the next have no row in the field table, so an option object cannot set them;
  // they are filled in after the JSON has been read.
  config.shows_when_drawn = kept_when_closed(config.label);
  config.web_process_of = "main";
  return config;
}

shell::WindowConfig sniper_window_config() { return kept_overlay_config("sniper", sniper_window_options()); }
shell::WindowConfig history_window_config() { return build_window_config("history", history_window_options()); }
shell::WindowConfig updater_window_config() { return build_window_config("updater", updater_window_options()); }
shell::WindowConfig settings_window_config() { return build_window_config("settings", settings_window_options()); }
shell::WindowConfig screen_translate_window_config() {
  return kept_overlay_config("screen-translate", screen_translate_window_options());
}

const shell::WindowConfig* window_config_for(std::string_view label) {
  for (auto& entry : entries()) {
    if (entry.label != label) continue;
    // Threads that look up the same label for the first time at once wait here until one of them
    // has built the record. Other labels have their own flags and are not held up.
    std::call_once(entry.once, [&entry] { entry.config = entry.build(); });
    return &*entry.config;
  }
  return nullptr;
}

Result<shell::WindowPtr> ensure_window(shell::App& app, const std::string& label) {
  // A first look without the creation lock, so a window that already exists is returned without
  // waiting for another one being created.
  shell::WindowPtr window = app.get_window(label);
  if (!window) {
    // Fetched before the lock is taken, so building a record does not hold up other creations.
    const shell::WindowConfig* config = window_config_for(label);
    if (!config) {
      std::string error = fmt::format("unknown window label: {}", label);
      report_failure(app, label, error);
      return Err{error};
    }
    // Carries the failure out of the locked block. report_failure emits an event, and the mutex is
    // not recursive: a listener that called ensure_window on this thread while the lock was held
    // would deadlock.
    std::optional<std::string> error;
    {
      std::lock_guard lock(WINDOW_CREATION_LOCK);
      // Looks again, now under the lock. If two threads both found no window above, the first
      // creates it while the second waits here, then finds that window instead of making a second
      // one with the same label.
      window = app.get_window(label);
      if (!window) {
        auto created = app.create_window(*config);
        if (created.ok()) {
          window = created.value();
          // Done only on the path that creates the window, so a window found by either lookup does
          // not get a second hook from this function.
          attach_webview_recovery(*window);
        } else {
          error = fmt::format("create window '{}': {}", label, created.error());
        }
      }
    }
    if (error) {
      report_failure(app, label, *error);
      return Err{*error};
    }
  }
  // Reached for found and new windows alike, after the lock is released, so the check does not
  // delay other creations.
  check_memory_pressure(app);
  return window;
}

}  // namespace pelu
