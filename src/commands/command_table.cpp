// The command table: every command the pages may invoke, with its kind and
// routine. A routine whose module has not landed yet answers that the command
// is not available yet.
#include <fmt/format.h>

#include <array>

#include "commands/core_commands.h"
#include "commands/dispatcher.h"

namespace pelu::commands {
namespace {

Answer not_available(Call& call) { return fail(fmt::format("command {} is not available yet", call.command)); }

constexpr CommandEntry kTable[] = {
    // Application core
    {"get_windows_ocr_availability", Kind::Sync, core::get_windows_ocr_availability},
    {"save_secure_token", Kind::Sync, not_available},
    {"get_secure_token", Kind::Sync, not_available},
    {"delete_secure_token", Kind::Sync, not_available},
    {"get_hardware_id", Kind::Sync, not_available},

    // Language, model, style and speech-rate settings
    {"get_source_lang", Kind::Async, not_available},
    {"save_source_lang", Kind::Async, not_available},
    {"get_target_lang", Kind::Async, not_available},
    {"save_target_lang", Kind::Async, not_available},
    {"get_insight_lang", Kind::Async, not_available},
    {"save_insight_lang", Kind::Async, not_available},
    {"get_last_source_lang", Kind::Async, not_available},
    {"save_last_source_lang", Kind::Async, not_available},
    {"get_active_model", Kind::Async, not_available},
    {"save_active_model", Kind::Async, not_available},
    {"get_translation_tone", Kind::Async, not_available},
    {"save_translation_tone", Kind::Async, not_available},
    {"get_custom_prompt", Kind::Async, not_available},
    {"save_custom_prompt", Kind::Async, not_available},
    {"get_tts_rate", Kind::Async, not_available},
    {"save_tts_rate", Kind::Async, not_available},

    // Cached user and hosted-backend settings
    {"get_cached_user", Kind::Async, not_available},
    {"save_cached_user", Kind::Async, not_available},
    {"clear_cached_user", Kind::Async, not_available},

    // Window, OCR, capture and shortcut settings
    {"get_keep_open", Kind::Async, not_available},
    {"save_keep_open", Kind::Async, not_available},
    {"get_ghost_always_on_top", Kind::Async, not_available},
    {"save_ghost_always_on_top", Kind::Async, not_available},
    {"get_hardware_acceleration", Kind::Async, not_available},
    {"save_hardware_acceleration", Kind::Async, not_available},
    {"get_windows_ocr_enabled", Kind::Async, not_available},
    {"save_windows_ocr_enabled", Kind::Async, not_available},
    {"get_ocr_high_precision", Kind::Async, not_available},
    {"save_ocr_high_precision", Kind::Async, not_available},
    {"get_ocr_source_lang", Kind::Async, not_available},
    {"save_ocr_source_lang", Kind::Async, not_available},
    {"get_screen_capture_mode", Kind::Async, not_available},
    {"save_screen_capture_mode", Kind::Async, not_available},
    {"get_summon_shortcut", Kind::Async, not_available},
    {"save_summon_shortcut", Kind::Async, not_available},
    {"get_snipe_shortcut", Kind::Async, not_available},
    {"save_snipe_shortcut", Kind::Async, not_available},
    {"get_translate_screen_shortcut", Kind::Async, not_available},
    {"save_translate_screen_shortcut", Kind::Async, not_available},

    // Own-key settings
    {"get_byok_enabled", Kind::Async, not_available},
    {"save_byok_enabled", Kind::Async, not_available},
    {"get_byok_provider", Kind::Async, not_available},
    {"save_byok_provider", Kind::Async, not_available},
    {"get_byok_models", Kind::Async, not_available},
    {"save_byok_models", Kind::Async, not_available},
    {"get_byok_features", Kind::Async, not_available},
    {"save_byok_features", Kind::Async, not_available},
    {"get_byok_for_insights", Kind::Async, not_available},
    {"save_byok_for_insights", Kind::Async, not_available},
    {"get_byok_key_validated", Kind::Async, not_available},
    {"save_byok_key_validated", Kind::Async, not_available},

    // Translation history and support-ticket history
    {"get_local_history", Kind::Async, not_available},
    {"add_to_local_history", Kind::Async, not_available},
    {"update_local_history_entry", Kind::Async, not_available},
    {"remove_from_local_history", Kind::Async, not_available},
    {"clear_local_history", Kind::Async, not_available},
    {"get_ticket_history", Kind::Async, not_available},
    {"add_ticket_history_entry", Kind::Async, not_available},

    // Translation service
    {"translate_text", Kind::Async, not_available},
    {"explain_text", Kind::Async, not_available},
    {"generate_suggestions", Kind::Async, not_available},
    {"lookup_word", Kind::Async, not_available},
    {"translate_screen_batch", Kind::Async, not_available},
    {"test_byok_key", Kind::Async, not_available},
    {"refresh_ai_service", Kind::Async, not_available},
    {"get_available_models", Kind::Async, not_available},

    // Windows, selection and shortcuts
    {"show_main_window", Kind::Async, not_available},
    {"hide_window", Kind::Async, not_available},
    {"close_window", Kind::Async, not_available},
    {"minimize_window", Kind::Async, not_available},
    {"start_drag", Kind::Async, not_available},
    {"toggle_sticky", Kind::Async, not_available},
    {"get_sticky_state", Kind::Async, not_available},
    {"show_flyout", Kind::Async, not_available},
    {"hide_flyout", Kind::Async, not_available},
    {"get_flyout_content", Kind::Async, not_available},
    {"open_history", Kind::Async, not_available},
    {"open_settings", Kind::Async, not_available},
    {"open_updater", Kind::Async, not_available},
    {"start_snipe", Kind::Async, not_available},
    {"choose_snipe_capture", Kind::Async, not_available},
    {"start_screen_capture_choice", Kind::Async, not_available},
    {"grab_selection", Kind::Async, not_available},
    {"read_recent_logs", Kind::Async, not_available},
    {"restart_app", Kind::Async, not_available},
    {"enable_shortcuts", Kind::Async, not_available},
    {"update_shortcuts", Kind::Async, not_available},
    {"clear_shortcuts", Kind::Async, not_available},
    {"begin_shortcut_recording", Kind::Sync, not_available},
    {"end_shortcut_recording", Kind::Sync, not_available},

    // Screen capture and screen translation
    {"process_snipe", Kind::Async, not_available},
    {"process_screen_translate", Kind::Async, not_available},
    {"process_screen_translate_zone", Kind::Async, not_available},

    // Speech
    {"speak_text", Kind::Async, not_available},
    {"stop_speaking", Kind::Sync, not_available},
};

}  // namespace

std::span<const CommandEntry> command_table() { return kTable; }

}  // namespace pelu::commands
