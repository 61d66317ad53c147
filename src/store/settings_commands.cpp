/*
 * Answers the pages' commands that read and save settings, mostly as one-line pairings of a
 * setting with a shared getter or setter. A getter turns the typed reader's result into an answer.
 * A setter reads its arguments, stops if they are bad, and hands the value to
 * `store::apply_setter` with a class and an optional event. The class chosen for each command
 * settles whether the page hears of a failed open or save. Only the cached user, the last source
 * language and the speech rate need code of their own.
 */
#include "store/settings_commands.h"

#include <algorithm>

#include "main_window.h"
#include "store/settings.h"
#include "store/settings_store.h"
#include "window_flags.h"

namespace pelu::commands::settings {
namespace {

using store::BoolSetting;
using store::Setter;
using store::SetterClass;
using store::StringSetting;

// Carries a reader's error text into a failed answer, or moves its value into JSON; it serves
// texts, booleans and numbers alike.
template <class T>
Answer answer(Result<T> result) {
  if (!result.ok()) return fail(result.take_error());
  return ok(Json(std::move(result).value()));
}

// Fails only when the store cannot be opened; a missing or wrongly typed value answers the
// setting's default.
Answer string_getter(Call& call, const StringSetting& setting) { return answer(store::read_string(call.app, setting)); }
Answer bool_getter(Call& call, const BoolSetting& setting) { return answer(store::read_bool(call.app, setting)); }
// Has no failure path: with the store unavailable the page gets the default and cannot tell it
// from a stored value.
Answer plain_bool_getter(Call& call, const BoolSetting& setting) {
  return ok(store::read_plain_bool(call.app, setting));
}

using Effect = void (*)(shell::App&, const Json&);

// Uses only the setting's key; the fallback matters to readers alone. The same text is stored and
// sent as the event's payload, so windows receive the bare string, not an object.
Answer string_setter(Call& call, const char* argument, const StringSetting& setting, const Setter& setter) {
  Args args(call);
  std::string value = args.string(argument);
  if (!args.ok()) return args.error();
  return from_status(store::apply_setter(call.app, setter, {{setting.key, value}}, value));
}

// The argument is named "enabled" for every boolean setting. `effect` is a plain function pointer,
// so a lambda passed here cannot capture; it gets the boolean back as its JSON payload.
Answer bool_setter(Call& call, const BoolSetting& setting, const Setter& setter, Effect effect = nullptr) {
  Args args(call);
  bool value = args.boolean("enabled");
  if (!args.ok()) return args.error();
  return from_status(store::apply_setter(call.app, setter, {{setting.key, value}}, value, effect));
}

// Without an event, such a save tells neither its failure nor the change itself.
constexpr Setter lenient(const char* event = nullptr) { return {SetterClass::Lenient, event}; }
// The parameters stand in the other order than the fields of `Setter`, because the failure text is
// needed each time and the event is not. That text ends in ": " as the store's error is appended
// to it directly.
constexpr Setter strict(const char* persist_failure, const char* event = nullptr) {
  return {SetterClass::Strict, event, persist_failure};
}
// For saves whose caller must know that the store did not open, while a failed write is left to
// the store's own retry.
constexpr Setter open_strict() { return {SetterClass::OpenStrict}; }

}  // namespace

// ---------------------------------------------------------------------------
// Language, model, style and speech rate

Answer get_source_lang(Call& call) { return string_getter(call, store::kSourceLang); }
Answer save_source_lang(Call& call) { return string_setter(call, "lang", store::kSourceLang, lenient()); }
Answer get_target_lang(Call& call) { return string_getter(call, store::kTargetLang); }
// The event goes out even if the save fails, so the windows follow the new language although it
// may not be on disk yet.
Answer save_target_lang(Call& call) {
  return string_setter(call, "lang", store::kTargetLang, lenient("settings-update"));
}
Answer get_insight_lang(Call& call) { return string_getter(call, store::kInsightLang); }
Answer save_insight_lang(Call& call) {
  return string_setter(call, "lang", store::kInsightLang, lenient("insight-lang-update"));
}

// Not a `string_getter`, because the page must be able to tell "none stored" from a language: a
// missing or non-text value answers null.
Answer get_last_source_lang(Call& call) {
  auto opened = store::open_settings_store(call.app);
  if (!opened.ok()) return fail(opened.take_error());
  auto value = (*opened)->get(store::kLastSourceLangKey);
  if (value && value->is_string()) return ok(*value);
  return ok(nullptr);
}
Answer save_last_source_lang(Call& call) {
  // A setting made up on the spot to reuse `string_setter`; its empty fallback is never read, as
  // the getter above answers null itself.
  return string_setter(call, "lang", {store::kLastSourceLangKey, ""},
                       strict("Failed to persist last_source_lang: "));
}

Answer get_active_model(Call& call) { return string_getter(call, store::kActiveModel); }
Answer save_active_model(Call& call) {
  return string_setter(call, "model", store::kActiveModel, lenient("model-update"));
}
Answer get_translation_tone(Call& call) { return string_getter(call, store::kTranslationTone); }
Answer save_translation_tone(Call& call) {
  return string_setter(call, "tone", store::kTranslationTone, lenient("tone-update"));
}
Answer get_custom_prompt(Call& call) { return string_getter(call, store::kCustomPrompt); }
Answer save_custom_prompt(Call& call) {
  return string_setter(call, "prompt", store::kCustomPrompt, lenient("custom-prompt-update"));
}

// Answers 1.0 for a stored number outside the range, where the save below moves it to the nearest
// bound.
Answer get_tts_rate(Call& call) { return answer(store::get_tts_rate(call.app)); }
Answer save_tts_rate(Call& call) {
  Args args(call);
  double rate = args.number("rate");
  if (!args.ok()) return args.error();
  // Clamped before both the store and the event see it: a rate of 3 is stored and announced as
  // 2.0, and 0.1 as 0.5. A value stored by this command therefore passes the reader's range check.
  rate = std::clamp(rate, store::kTtsRateMin, store::kTtsRateMax);
  return from_status(store::apply_setter(call.app, lenient("tts-rate-update"), {{store::kTtsRateKey, rate}}, rate));
}

// ---------------------------------------------------------------------------
// Cached user

Answer get_cached_user(Call& call) {
  // Opened once for the three values, so an open failure is answered once, before any of them is
  // read.
  auto opened = store::open_settings_store(call.app);
  if (!opened.ok()) return fail(opened.take_error());
  // Each value falls back separately: a name of the wrong type does not affect the avatar or the
  // email.
  auto text = [&](const StringSetting& setting) {
    auto value = (*opened)->get(setting.key);
    return value && value->is_string() ? value->get<std::string>() : std::string(setting.fallback);
  };
  return ok(Json{{"name", text(store::kCachedUserName)},
                 {"avatar", text(store::kCachedUserAvatar)},
                 {"email", text(store::kCachedUserEmail)}});
}

Answer save_cached_user(Call& call) {
  Args args(call);
  std::string name = args.string("name");
  std::string avatar = args.string("avatar");
  std::string email = args.string("email");
  // Checked after all three are read and before anything is stored, so one bad argument leaves the
  // whole cached user as it was.
  if (!args.ok()) return args.error();
  // The three keys go through one call and so share one save. The null payload is never used,
  // since this setter has neither an event nor an effect.
  return from_status(store::apply_setter(call.app, open_strict(),
                                         {{store::kCachedUserName.key, name},
                                          {store::kCachedUserAvatar.key, avatar},
                                          {store::kCachedUserEmail.key, email}},
                                         nullptr));
}

// Overwrites the keys with empty texts rather than removing them; `get_cached_user` answers the
// same for both, as the defaults are empty too.
Answer clear_cached_user(Call& call) {
  return from_status(store::apply_setter(
      call.app, open_strict(),
      {{store::kCachedUserName.key, ""}, {store::kCachedUserAvatar.key, ""}, {store::kCachedUserEmail.key, ""}},
      nullptr));
}

// ---------------------------------------------------------------------------
// Window, OCR, capture and shortcuts

Answer get_keep_open(Call& call) { return plain_bool_getter(call, store::kKeepOpen); }
Answer save_keep_open(Call& call) {
  // The running flag changes only after a successful save, and before the event, so a window that
  // reacts to the event finds the flag already set. If the save fails, the flag keeps its old
  // value.
  return bool_setter(call, store::kKeepOpen, strict("Failed to persist keep_open: ", "keep-open-update"),
                     [](shell::App&, const Json& value) { KEEP_OPEN.exchange(value.get<bool>()); });
}
Answer get_ghost_always_on_top(Call& call) { return plain_bool_getter(call, store::kGhostAlwaysOnTop); }
Answer save_ghost_always_on_top(Call& call) {
  // Applies the choice to the main window at once, under the same order: save, effect, event.
  return bool_setter(call, store::kGhostAlwaysOnTop,
                     strict("Failed to persist ghost_always_on_top: ", "ghost-always-on-top-update"),
                     [](shell::App& app, const Json& value) { set_main_always_on_top(app, value.get<bool>()); });
}
Answer get_hardware_acceleration(Call& call) { return plain_bool_getter(call, store::kHardwareAcceleration); }
// Has no effect function: the choice is stored and announced, and nothing in the running program
// is switched here.
Answer save_hardware_acceleration(Call& call) {
  return bool_setter(call, store::kHardwareAcceleration,
                     strict("Failed to persist hardware_acceleration: ", "hardware-acceleration-update"));
}
// Unlike the three window settings above, an open failure reaches the page here instead of being
// covered by the default.
Answer get_windows_ocr_enabled(Call& call) { return bool_getter(call, store::kWindowsOcrEnabled); }
Answer save_windows_ocr_enabled(Call& call) {
  return bool_setter(call, store::kWindowsOcrEnabled, lenient("windows-ocr-update"));
}
Answer get_ocr_high_precision(Call& call) { return bool_getter(call, store::kOcrHighPrecision); }
Answer save_ocr_high_precision(Call& call) {
  // Same class, key and event as `store::save_ocr_high_precision`, which other subsystems call
  // directly; change the two together.
  return bool_setter(call, store::kOcrHighPrecision, lenient("ocr-high-precision-update"));
}
Answer get_ocr_source_lang(Call& call) { return string_getter(call, store::kOcrSourceLang); }
// Strict without an event: the page that saves learns of a failure, but no window is told of the
// new value. The capture mode and the shortcuts below do the same.
Answer save_ocr_source_lang(Call& call) {
  return string_setter(call, "lang", store::kOcrSourceLang, strict("Failed to persist ocr source lang: "));
}
Answer get_screen_capture_mode(Call& call) { return string_getter(call, store::kScreenCaptureMode); }
Answer save_screen_capture_mode(Call& call) {
  return string_setter(call, "mode", store::kScreenCaptureMode, strict("Failed to persist screen capture mode: "));
}
Answer get_summon_shortcut(Call& call) { return string_getter(call, store::kSummonShortcut); }
// Only stores the text, exactly as given; this command does not register the shortcut.
Answer save_summon_shortcut(Call& call) {
  return string_setter(call, "shortcut", store::kSummonShortcut, strict("Failed to persist summon shortcut: "));
}
Answer get_snipe_shortcut(Call& call) { return string_getter(call, store::kSnipeShortcut); }
Answer save_snipe_shortcut(Call& call) {
  return string_setter(call, "shortcut", store::kSnipeShortcut, strict("Failed to persist snipe shortcut: "));
}
Answer get_translate_screen_shortcut(Call& call) { return string_getter(call, store::kTranslateScreenShortcut); }
Answer save_translate_screen_shortcut(Call& call) {
  return string_setter(call, "shortcut", store::kTranslateScreenShortcut,
                       strict("Failed to persist translate_screen shortcut: "));
}

// ---------------------------------------------------------------------------
// Own-key settings

Answer get_byok_enabled(Call& call) { return bool_getter(call, store::kByokEnabled); }
// A failed save still answers success and sends the event, as for the other lenient own-key
// settings.
Answer save_byok_enabled(Call& call) { return bool_setter(call, store::kByokEnabled, lenient("byok-update")); }
Answer get_byok_provider(Call& call) { return string_getter(call, store::kByokProvider); }
Answer save_byok_provider(Call& call) {
  return string_setter(call, "provider", store::kByokProvider, lenient("byok-provider-update"));
}
Answer get_byok_models(Call& call) { return string_getter(call, store::kByokModels); }
// The models come as one string holding JSON text, which passes through as a string, so its syntax
// is not checked here.
Answer save_byok_models(Call& call) { return string_setter(call, "models", store::kByokModels, lenient()); }
Answer get_byok_features(Call& call) { return string_getter(call, store::kByokFeatures); }
Answer save_byok_features(Call& call) {
  return string_setter(call, "features", store::kByokFeatures, lenient("byok-features-update"));
}
Answer get_byok_for_insights(Call& call) { return bool_getter(call, store::kByokForInsights); }
Answer save_byok_for_insights(Call& call) {
  return bool_setter(call, store::kByokForInsights, lenient("byok-for-insights-update"));
}
Answer get_byok_key_validated(Call& call) { return string_getter(call, store::kByokKeyValidated); }
// The one own-key save that reports an open failure; a failed write still answers success, and no
// event goes out.
Answer save_byok_key_validated(Call& call) {
  return string_setter(call, "validated", store::kByokKeyValidated, open_strict());
}

}  // namespace pelu::commands::settings
