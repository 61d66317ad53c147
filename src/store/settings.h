// Every setting the program keeps, in one place: its key, the JSON type a
// reader accepts and the default it answers otherwise; the typed readers and
// writers that other subsystems call directly; and the three setter classes
// that the settings commands share (store/settings_commands.h).
//
// Callers: the setup routine (`read_keep_open`, `read_ghost_always_on_top`),
// the shortcut registration (the three shortcut readers), the translation
// service (`get_active_model`), the screen capture (`get_windows_ocr_enabled`,
// `get_ocr_high_precision`, `get_screen_capture_mode`, `get_ocr_source_lang`),
// and the settings commands.
//
// Readers never write: a default they answer is not stored. A reader that
// returns a Result fails only when the store cannot be opened, with the
// store's error text; the `read_` readers never fail.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "core/json.h"
#include "core/result.h"

namespace pelu::shell {
class App;
}

namespace pelu::store {

// A setting whose value is a JSON string (any string counts, the empty one too).
struct StringSetting {
  const char* key;
  const char* fallback;
};

// A setting whose value is a JSON boolean (only true and false count).
struct BoolSetting {
  const char* key;
  bool fallback;
};

// Language, model, style and speech rate.
inline constexpr StringSetting kSourceLang{"source_lang", "Auto"};
inline constexpr StringSetting kTargetLang{"target_lang", "French"};
inline constexpr StringSetting kInsightLang{"insight_lang", "English"};
inline constexpr const char* kLastSourceLangKey = "last_source_lang";  // default: null
inline constexpr StringSetting kActiveModel{"active_model", "gemini-3-flash-preview"};
inline constexpr StringSetting kTranslationTone{"translation_tone", "natural"};
inline constexpr StringSetting kCustomPrompt{"custom_prompt", ""};
inline constexpr const char* kTtsRateKey = "tts_rate";
inline constexpr double kTtsRateDefault = 1.0, kTtsRateMin = 0.5, kTtsRateMax = 2.0;

// Cached user and hosted backend.
inline constexpr StringSetting kCachedUserName{"cached_user_name", ""};
inline constexpr StringSetting kCachedUserAvatar{"cached_user_avatar", ""};
inline constexpr StringSetting kCachedUserEmail{"cached_user_email", ""};
inline constexpr const char* kSupabaseUrlKey = "supabase_url";
inline constexpr const char* kSupabaseAnonKeyKey = "supabase_anon_key";

// Window, OCR, capture and shortcuts.
inline constexpr BoolSetting kKeepOpen{"keep_open", false};
inline constexpr BoolSetting kGhostAlwaysOnTop{"ghost_always_on_top", true};
inline constexpr BoolSetting kHardwareAcceleration{"hardware_acceleration", true};
inline constexpr BoolSetting kWindowsOcrEnabled{"windows_ocr_enabled", false};
inline constexpr BoolSetting kOcrHighPrecision{"ocr_high_precision", false};
inline constexpr StringSetting kOcrSourceLang{"ocr_source_lang", "Auto"};
inline constexpr StringSetting kScreenCaptureMode{"screen_capture_mode", "active-window"};
inline constexpr StringSetting kSummonShortcut{"summon_shortcut", "Ctrl+Alt+Z"};
inline constexpr StringSetting kSnipeShortcut{"snipe_shortcut", "Ctrl+Alt+S"};
inline constexpr StringSetting kTranslateScreenShortcut{"translate_screen_shortcut", "Ctrl+Alt+T"};

// Own-key mode (the three JSON texts are stored as strings, never parsed).
inline constexpr BoolSetting kByokEnabled{"byok_enabled", false};
inline constexpr StringSetting kByokProvider{"byok_provider", ""};
inline constexpr StringSetting kByokModels{"byok_models", "{}"};
inline constexpr StringSetting kByokFeatures{"byok_features", ""};
inline constexpr BoolSetting kByokForInsights{"byok_for_insights", false};
inline constexpr StringSetting kByokKeyValidated{"byok_key_validated", "{}"};

// Histories.
inline constexpr const char* kTranslationHistoryKey = "translation_history";
inline constexpr const char* kSupportTicketsKey = "support_tickets";

// ---------------------------------------------------------------------------
// Readers

// The stored string, else the setting's default.
Result<std::string> read_string(shell::App& app, const StringSetting& setting);
// The stored boolean, else the setting's default.
Result<bool> read_bool(shell::App& app, const BoolSetting& setting);
// The stored boolean, else the default; also the default when the store cannot be opened.
bool read_plain_bool(shell::App& app, const BoolSetting& setting);
// `tts_rate` when it is a number from 0.5 to 2.0, else 1.0.
Result<double> get_tts_rate(shell::App& app);

inline Result<std::string> get_active_model(shell::App& app) { return read_string(app, kActiveModel); }
inline Result<std::string> get_summon_shortcut(shell::App& app) { return read_string(app, kSummonShortcut); }
inline Result<std::string> get_snipe_shortcut(shell::App& app) { return read_string(app, kSnipeShortcut); }
inline Result<std::string> get_translate_screen_shortcut(shell::App& app) {
  return read_string(app, kTranslateScreenShortcut);
}
inline Result<std::string> get_ocr_source_lang(shell::App& app) { return read_string(app, kOcrSourceLang); }
inline Result<std::string> get_screen_capture_mode(shell::App& app) { return read_string(app, kScreenCaptureMode); }
inline Result<bool> get_windows_ocr_enabled(shell::App& app) { return read_bool(app, kWindowsOcrEnabled); }
inline Result<bool> get_ocr_high_precision(shell::App& app) { return read_bool(app, kOcrHighPrecision); }

inline bool read_keep_open(shell::App& app) { return read_plain_bool(app, kKeepOpen); }
inline bool read_ghost_always_on_top(shell::App& app) { return read_plain_bool(app, kGhostAlwaysOnTop); }
inline bool read_hardware_acceleration(shell::App& app) { return read_plain_bool(app, kHardwareAcceleration); }

// ---------------------------------------------------------------------------
// Setter classes

// What reaches the caller when opening or saving the store fails:
// Strict: both (a save failure as `persist_failure` + the store's text), and
// the effects and the event follow only a successful save.
// Lenient: neither; the event goes out whatever happened.
// OpenStrict: only an open failure; a failed save is ignored.
enum class SetterClass { Strict, Lenient, OpenStrict };

struct Setter {
  SetterClass kind;
  const char* event = nullptr;            // update event to all windows, or none
  const char* persist_failure = nullptr;  // Strict: "Failed to persist ...: "
};

using KeyValues = std::initializer_list<std::pair<const char*, Json>>;

// Sets the keys in order, saves, runs `effect` (Strict: only after a
// successful save) and emits `payload` under the setter's event.
Status apply_setter(shell::App& app, const Setter& setter, KeyValues values, const Json& payload,
                    void (*effect)(shell::App&, const Json& payload) = nullptr);

// The lenient save of `ocr_high_precision` with its event "ocr-high-precision-update".
void save_ocr_high_precision(shell::App& app, bool enabled);

}  // namespace pelu::store
