// The get_ and save_ commands of the settings: languages, model, tone, custom
// prompt and speech rate; the cached user; the window, OCR, capture and
// shortcut settings; the own-key settings. Each routine reads its argument,
// follows its setter class (store/settings.h) and sends its update event to
// all windows. Listed in the command table (commands/command_table.cpp).
#pragma once

#include "commands/dispatcher.h"

namespace pelu::commands::settings {

// Language, model, style and speech rate.
Answer get_source_lang(Call& call);
Answer save_source_lang(Call& call);
Answer get_target_lang(Call& call);
Answer save_target_lang(Call& call);
Answer get_insight_lang(Call& call);
Answer save_insight_lang(Call& call);
Answer get_last_source_lang(Call& call);
Answer save_last_source_lang(Call& call);
Answer get_active_model(Call& call);
Answer save_active_model(Call& call);
Answer get_translation_tone(Call& call);
Answer save_translation_tone(Call& call);
Answer get_custom_prompt(Call& call);
Answer save_custom_prompt(Call& call);
Answer get_tts_rate(Call& call);
Answer save_tts_rate(Call& call);

// Cached user.
Answer get_cached_user(Call& call);
Answer save_cached_user(Call& call);
Answer clear_cached_user(Call& call);

// Window, OCR, capture and shortcuts.
Answer get_keep_open(Call& call);
Answer save_keep_open(Call& call);
Answer get_ghost_always_on_top(Call& call);
Answer save_ghost_always_on_top(Call& call);
Answer get_hardware_acceleration(Call& call);
Answer save_hardware_acceleration(Call& call);
Answer get_windows_ocr_enabled(Call& call);
Answer save_windows_ocr_enabled(Call& call);
Answer get_ocr_high_precision(Call& call);
Answer save_ocr_high_precision(Call& call);
Answer get_ocr_source_lang(Call& call);
Answer save_ocr_source_lang(Call& call);
Answer get_screen_capture_mode(Call& call);
Answer save_screen_capture_mode(Call& call);
Answer get_summon_shortcut(Call& call);
Answer save_summon_shortcut(Call& call);
Answer get_snipe_shortcut(Call& call);
Answer save_snipe_shortcut(Call& call);
Answer get_translate_screen_shortcut(Call& call);
Answer save_translate_screen_shortcut(Call& call);

// Own-key settings.
Answer get_byok_enabled(Call& call);
Answer save_byok_enabled(Call& call);
Answer get_byok_provider(Call& call);
Answer save_byok_provider(Call& call);
Answer get_byok_models(Call& call);
Answer save_byok_models(Call& call);
Answer get_byok_features(Call& call);
Answer save_byok_features(Call& call);
Answer get_byok_for_insights(Call& call);
Answer save_byok_for_insights(Call& call);
Answer get_byok_key_validated(Call& call);
Answer save_byok_key_validated(Call& call);

}  // namespace pelu::commands::settings
