// The command table: every command the pages may invoke, with its kind and
// routine.
#include <array>

#include "commands/ai_commands.h"
#include "commands/core_commands.h"
#include "commands/credential_commands.h"
#include "commands/data_commands.h"
#include "commands/dispatcher.h"
#include "commands/screen_translate_commands.h"
#include "commands/snip_command.h"
#include "commands/tts_commands.h"
#include "commands/window_commands.h"
#include "global_shortcut/shortcuts.h"
#include "store/history.h"
#include "store/settings_commands.h"

namespace pelu::commands {
namespace {

// The first string of each row is what a page sends; find_command compares it exactly, case
// included, and takes the first match, so a second row with the same name would never run. The
// kind decides where the routine runs: a Sync row runs inside dispatch_command and holds up its
// caller until it is done, an Async row is posted and answers later. Slow work therefore belongs
// in Async rows. The routine may be named differently from the command: "hide_flyout" runs
// window::hide_flyout_command, "open_history" runs window::open_history_command. Renaming a
// routine leaves the pages unaffected, renaming the string does not.
constexpr CommandEntry kTable[] = {
    // Application core
    {"get_windows_ocr_availability", Kind::Sync, core::get_windows_ocr_availability},
    {"save_secure_token", Kind::Sync, credentials::save_secure_token},
    {"get_secure_token", Kind::Sync, credentials::get_secure_token},
    {"delete_secure_token", Kind::Sync, credentials::delete_secure_token},
    {"get_hardware_id", Kind::Sync, credentials::get_hardware_id},

    // Language, model, style and speech-rate settings
    {"get_source_lang", Kind::Async, settings::get_source_lang},
    {"save_source_lang", Kind::Async, settings::save_source_lang},
    {"get_target_lang", Kind::Async, settings::get_target_lang},
    {"save_target_lang", Kind::Async, settings::save_target_lang},
    {"get_insight_lang", Kind::Async, settings::get_insight_lang},
    {"save_insight_lang", Kind::Async, settings::save_insight_lang},
    {"get_last_source_lang", Kind::Async, settings::get_last_source_lang},
    {"save_last_source_lang", Kind::Async, settings::save_last_source_lang},
    {"get_active_model", Kind::Async, settings::get_active_model},
    {"save_active_model", Kind::Async, settings::save_active_model},
    {"get_translation_tone", Kind::Async, settings::get_translation_tone},
    {"save_translation_tone", Kind::Async, settings::save_translation_tone},
    {"get_custom_prompt", Kind::Async, settings::get_custom_prompt},
    {"save_custom_prompt", Kind::Async, settings::save_custom_prompt},
    {"get_tts_rate", Kind::Async, settings::get_tts_rate},
    {"save_tts_rate", Kind::Async, settings::save_tts_rate},

    // Cached user and hosted-backend settings
    {"get_cached_user", Kind::Async, settings::get_cached_user},
    {"save_cached_user", Kind::Async, settings::save_cached_user},
    {"clear_cached_user", Kind::Async, settings::clear_cached_user},

    // Window, OCR, capture and shortcut settings
    {"get_keep_open", Kind::Async, settings::get_keep_open},
    {"save_keep_open", Kind::Async, settings::save_keep_open},
    {"get_ghost_always_on_top", Kind::Async, settings::get_ghost_always_on_top},
    {"save_ghost_always_on_top", Kind::Async, settings::save_ghost_always_on_top},
    {"get_hardware_acceleration", Kind::Async, settings::get_hardware_acceleration},
    {"save_hardware_acceleration", Kind::Async, settings::save_hardware_acceleration},
    {"get_windows_ocr_enabled", Kind::Async, settings::get_windows_ocr_enabled},
    {"save_windows_ocr_enabled", Kind::Async, settings::save_windows_ocr_enabled},
    {"get_ocr_high_precision", Kind::Async, settings::get_ocr_high_precision},
    {"save_ocr_high_precision", Kind::Async, settings::save_ocr_high_precision},
    {"get_ocr_source_lang", Kind::Async, settings::get_ocr_source_lang},
    {"save_ocr_source_lang", Kind::Async, settings::save_ocr_source_lang},
    {"get_screen_capture_mode", Kind::Async, settings::get_screen_capture_mode},
    {"save_screen_capture_mode", Kind::Async, settings::save_screen_capture_mode},
    {"get_summon_shortcut", Kind::Async, settings::get_summon_shortcut},
    {"save_summon_shortcut", Kind::Async, settings::save_summon_shortcut},
    {"get_snipe_shortcut", Kind::Async, settings::get_snipe_shortcut},
    {"save_snipe_shortcut", Kind::Async, settings::save_snipe_shortcut},
    {"get_translate_screen_shortcut", Kind::Async, settings::get_translate_screen_shortcut},
    {"save_translate_screen_shortcut", Kind::Async, settings::save_translate_screen_shortcut},

    // Own-key settings
    {"get_byok_enabled", Kind::Async, settings::get_byok_enabled},
    {"save_byok_enabled", Kind::Async, settings::save_byok_enabled},
    {"get_byok_provider", Kind::Async, settings::get_byok_provider},
    {"save_byok_provider", Kind::Async, settings::save_byok_provider},
    {"get_byok_models", Kind::Async, settings::get_byok_models},
    {"save_byok_models", Kind::Async, settings::save_byok_models},
    {"get_byok_features", Kind::Async, settings::get_byok_features},
    {"save_byok_features", Kind::Async, settings::save_byok_features},
    {"get_byok_for_insights", Kind::Async, settings::get_byok_for_insights},
    {"save_byok_for_insights", Kind::Async, settings::save_byok_for_insights},
    {"get_byok_key_validated", Kind::Async, settings::get_byok_key_validated},
    {"save_byok_key_validated", Kind::Async, settings::save_byok_key_validated},

    // Translation history and support-ticket history
    {"get_local_history", Kind::Async, history::get_local_history},
    {"add_to_local_history", Kind::Async, history::add_to_local_history},
    {"update_local_history_entry", Kind::Async, history::update_local_history_entry},
    {"remove_from_local_history", Kind::Async, history::remove_from_local_history},
    {"clear_local_history", Kind::Async, history::clear_local_history},
    {"get_ticket_history", Kind::Async, history::get_ticket_history},
    {"add_ticket_history_entry", Kind::Async, history::add_ticket_history_entry},
    {"get_local_history_previews", Kind::Async, history::get_local_history_previews},
    {"get_local_history_entry", Kind::Async, history::get_local_history_entry},
    {"find_in_local_history", Kind::Async, history::find_in_local_history},

    // Translation service
    {"translate_text", Kind::Async, translate_text},
    {"explain_text", Kind::Async, explain_text},
    {"generate_suggestions", Kind::Async, generate_suggestions},
    {"lookup_word", Kind::Async, lookup_word},
    {"translate_screen_batch", Kind::Async, translate_screen_batch},
    {"test_byok_key", Kind::Async, test_byok_key},
    {"refresh_ai_service", Kind::Async, refresh_ai_service},
    {"get_available_models", Kind::Async, get_available_models},
    {"cancel_ai_request", Kind::Async, cancel_ai_request},

    // Windows, selection and shortcuts
    {"show_main_window", Kind::Async, window::show_main_window},
    {"hide_window", Kind::Async, window::hide_window},
    {"close_window", Kind::Async, window::close_window},
    {"minimize_window", Kind::Async, window::minimize_window},
    {"start_drag", Kind::Async, window::start_drag},
    {"toggle_sticky", Kind::Async, window::toggle_sticky},
    {"get_sticky_state", Kind::Async, window::get_sticky_state},
    {"show_flyout", Kind::Async, window::show_flyout},
    {"hide_flyout", Kind::Async, window::hide_flyout_command},
    {"get_flyout_content", Kind::Async, window::get_flyout_content},
    {"open_history", Kind::Async, window::open_history_command},
    {"open_settings", Kind::Async, window::open_settings_command},
    {"open_updater", Kind::Async, window::open_updater},
    {"start_snipe", Kind::Async, window::start_snipe},
    {"choose_snipe_capture", Kind::Async, window::choose_snipe_capture},
    {"start_screen_capture_choice", Kind::Async, window::start_screen_capture_choice_command},
    {"grab_selection", Kind::Async, data::grab_selection},
    {"read_recent_logs", Kind::Async, data::read_recent_logs},
    {"restart_app", Kind::Async, window::restart_app},
    {"enable_shortcuts", Kind::Async, global_shortcut::enable_shortcuts_command},
    {"update_shortcuts", Kind::Async, global_shortcut::update_shortcuts},
    {"clear_shortcuts", Kind::Async, global_shortcut::clear_shortcuts},
    {"begin_shortcut_recording", Kind::Sync, window::begin_shortcut_recording},
    {"end_shortcut_recording", Kind::Sync, window::end_shortcut_recording},

    // Screen capture and screen translation
    {"process_snipe", Kind::Async, capture::process_snipe},
    {"process_screen_translate", Kind::Async, capture::process_screen_translate},
    {"process_screen_translate_zone", Kind::Async, capture::process_screen_translate_zone},

    // Speech
    {"speak_text", Kind::Async, speech::speak_text},
    {"stop_speaking", Kind::Sync, speech::stop_speaking},
};

}  // namespace

// The table has internal linkage, so code outside this unit reaches it through this span alone.
// The span copies nothing and stays valid for the whole run, because the array is a constant with
// static storage. The dispatcher relies on that: it keeps a pointer to a row inside posted work,
// which may run long after the lookup. A table built at run time would have to keep its rows in
// place just as long.
std::span<const CommandEntry> command_table() { return kTable; }

}  // namespace pelu::commands
