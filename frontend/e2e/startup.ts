// What the fake shell answers at start-up on a fresh profile with some
// history, shared by the page checks.
import type { Answer } from "./harness";
import { previewOf, type HistoryEntry } from "../src/lib/historyEntry";

const HISTORY = [
  {
    id: "6d1c2f0e-3b7a-4c59-9f4e-2a8b1c0d9e71",
    source_text: "Guten Morgen",
    translated_text: "Good morning",
    target_lang: "English",
    tone: "natural",
    model: "BASIC",
    keywords: [],
    created_at: "2026-03-01T08:30:00.000Z",
  },
];
export const STARTUP: Record<string, Answer> = {
  "plugin:app|version": "0.3.6",
  "plugin:updater|check": null,
  "plugin:window|scale_factor": 1,
  "plugin:window|inner_size": { width: 520, height: 500 },
  "plugin:window|outer_position": { x: 100, y: 100 },
  "plugin:window|set_size": null,
  "plugin:autostart|is_enabled": false,
  clear_shortcuts: null,
  show_main_window: null,
  get_sticky_state: false,
  get_flyout_content: null,
  get_source_lang: "Auto",
  get_target_lang: "French",
  get_insight_lang: "English",
  get_active_model: "BASIC",
  get_summon_shortcut: "Ctrl+Alt+Z",
  get_snipe_shortcut: "Ctrl+Alt+S",
  get_translate_screen_shortcut: "Ctrl+Alt+T",
  get_screen_capture_mode: "active-window",
  get_cached_user: { name: "", avatar: "", email: "" },
  ...historyAnswers(HISTORY),
  get_hardware_id: "4f9a0c1e7b2d4e6f8a1b3c5d7e9f0a2b",
  get_translation_tone: "natural",
  get_custom_prompt: "",
  get_byok_enabled: false,
  get_byok_provider: "",
  get_secure_token: "",
  get_byok_models: "{}",
  get_byok_features: "",
  get_byok_for_insights: false,
  get_keep_open: false,
  get_hardware_acceleration: true,
  get_ocr_high_precision: false,
  get_byok_key_validated: "{}",
  get_ghost_always_on_top: true,
  get_last_source_lang: null,
  get_windows_ocr_enabled: false,
  get_tts_rate: 1,
  get_windows_ocr_availability: { available: false, languages: [] },
};

// Own keys on, so the panel may ask without the hosted backend's key (the
// check's bundle is built without one).
export const OWN_KEYS: Record<string, Answer> = {
  ...STARTUP,
  get_byok_enabled: true,
  get_byok_provider: "groq",
  get_secure_token: (args: Record<string, unknown>) => (args.key === "byok_api_key_groq" ? "gsk-test" : ""),
  get_byok_models: '{"groq":"llama-3.1-8b-instant"}',
  add_to_local_history: null,
  update_local_history_entry: null,
};

/** The store's history commands over `entries`, newest first: the previews, one entry whole, the cache's candidates. */
export function historyAnswers(entries: HistoryEntry[]): Record<string, Answer> {
  const named = (e: HistoryEntry, key: unknown) => e.id === key || e.created_at === key;
  return {
    get_local_history_previews: () => entries.map(previewOf),
    get_local_history_entry: (args: Record<string, unknown>) => entries.find((e) => named(e, args.entryId)) ?? null,
    find_in_local_history: (args: Record<string, unknown>) =>
      entries.filter((e) => e.target_lang === args.targetLang && (e.tone || "natural") === args.tone).map(previewOf),
  };
}
