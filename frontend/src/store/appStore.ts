// The application store: one per window. It holds the settings as the
// screens show them, the signed-in user, the translation history, the toasts
// and the own-key options, loads them through the settings commands, saves
// every change through its save_ command and follows the update events of the
// other windows. Sign-in and cloud sync are in ./auth.ts.
import type { User } from "@supabase/supabase-js";
import { create } from "zustand";
import { checkForUpdate, emit, emitterOf, invoke, listen, withoutEmitter } from "../shell";
import { backendClient } from "../lib/backend";
import { BYOK_PROVIDERS, byokFeatureDefaults, byokKeyName, parseJsonObject } from "../lib/byok";
import { errorText, redactSecrets } from "../lib/errors";
import { cutText } from "../lib/text";
import {
  entryMatches,
  HISTORY_LIMIT,
  isCut,
  makeHistoryEntry,
  patchPreview,
  previewOf,
  type HistoryEntry,
  type HistoryPreview,
  type Keyword,
} from "../lib/historyEntry";
import * as auth from "./auth";

export type ToastType = "info" | "success" | "warning" | "error";

export interface Toast {
  id: string;
  message: string;
  type: ToastType;
  /** Parts of `message` (paths) drawn as written, not in the toast's capitals. */
  verbatim?: string[];
}

export interface WindowsOcrAvailability {
  available: boolean;
  languages: string[];
}

export const TOAST_LIMIT = 2;
export const TOAST_LIFETIME_MS = 5000;
export const CUSTOM_PROMPT_LIMIT = 300;

export interface AppState {
  sourceLang: string;
  targetLang: string;
  insightLang: string;
  activeModel: string;
  summonShortcut: string;
  snipeShortcut: string;
  translateScreenShortcut: string;
  screenCaptureMode: string;
  ocrHighPrecision: boolean;
  windowsOcrEnabled: boolean;
  windowsOcrAvailability: WindowsOcrAvailability | null;
  ttsRate: number;
  keepGhostOpen: boolean;
  hardwareAcceleration: boolean;
  ghostAlwaysOnTop: boolean;
  lastSourceLang: string | null;
  recentTargetLangs: string[];
  isSavingHistory: boolean;
  user: User | null;
  userName: string | null;
  userAvatar: string | null;
  hardwareId: string | null;
  /** The previews of the history's entries, in the window that shows them (loadHistory); empty elsewhere. */
  history: HistoryPreview[];
  historyLoaded: boolean;
  toasts: Toast[];
  isInitialized: boolean;
  _isInitializing: boolean;
  translationTone: string;
  customPrompt: string;
  byokEnabled: boolean;
  byokProvider: string;
  byokKeys: Record<string, string>;
  byokModels: Record<string, string>;
  byokFeatures: Record<string, boolean>;
  byokKeyValidated: Record<string, boolean>;
  isCheckingUpdate: boolean;
  lastUpdateCheck: string | null;

  addToast(message: string, type?: ToastType, verbatim?: string[]): void;
  removeToast(id: string): void;
  checkForUpdates(silent?: boolean): Promise<void>;
  initSettings(): Promise<void>;
  saveToHistory(sourceText: string, translatedText: string, targetLang: string, keywords?: Keyword[], tone?: string): Promise<void>;
  removeHistoryEntry(key: string): Promise<void>;
  updateHistoryEntry(key: string, patch: Partial<HistoryEntry>): Promise<void>;
  loadHistory(): Promise<void>;
  findInHistory(text: string, targetLang: string, tone?: string): Promise<HistoryEntry | null>;
  setSourceLang(lang: string): Promise<void>;
  setTargetLang(lang: string): Promise<void>;
  setInsightLang(lang: string): Promise<void>;
  setSummonShortcut(shortcut: string): Promise<void>;
  setSnipeShortcut(shortcut: string): Promise<void>;
  setTranslateScreenShortcut(shortcut: string): Promise<void>;
  setScreenCaptureMode(mode: string): Promise<void>;
  setKeepGhostOpen(enabled: boolean): Promise<void>;
  setHardwareAcceleration(enabled: boolean): Promise<void>;
  setGhostAlwaysOnTop(enabled: boolean): Promise<void>;
  setTranslationTone(tone: string): Promise<void>;
  setCustomPrompt(text: string): Promise<void>;
  setByokEnabled(enabled: boolean): Promise<void>;
  setOcrHighPrecision(enabled: boolean): Promise<void>;
  setWindowsOcrEnabled(enabled: boolean): Promise<void>;
  setTtsRate(rate: number): Promise<void>;
  setByokProvider(provider: string): Promise<void>;
  setByokApiKey(provider: string, key: string): Promise<void>;
  setByokModel(provider: string, model: string): Promise<void>;
  setByokFeature(feature: string, on: boolean): Promise<void>;
  setByokKeyValidated(provider: string, ok: boolean): Promise<void>;
  addRecentLanguage(lang: string): void;
  disableShortcuts(): Promise<void>;
  enableShortcuts(): Promise<void>;
  fetchWindowsOcrAvailability(): Promise<void>;
  processDeepLink(url: string): Promise<void>;
  /** False when the attempt failed (its error toast shown). */
  signInWithGoogle(): Promise<boolean>;
  signOut(): Promise<void>;
  syncSettingsToCloud(settings: Record<string, unknown>): Promise<void>;
}

export type StoreGet = () => AppState;
export type StoreSet = (partial: Partial<AppState> | ((s: AppState) => Partial<AppState>)) => void;

/** The text shown after a failure toast's prefix. */
export const failureText = (error: unknown) => errorText(error) || "Unknown";

const WINDOW_NAMES: Record<string, string> = {
  settings: "Settings",
  history: "History",
  sniper: "Snipe",
  "screen-translate": "Screen Translate",
  updater: "Update",
};

export function windowOpenFailedMessage(label: unknown): string {
  const name = typeof label === "string" ? WINDOW_NAMES[label] : undefined;
  return name ? `Couldn't open ${name}. Please try again.` : "Couldn't open that window — please try again.";
}

const clampRate = (rate: number) => {
  const r = Number.isFinite(rate) ? rate : 1;
  return Math.min(2, Math.max(0.5, r));
};

const sameEntry = (entry: HistoryEntry | HistoryPreview, key: unknown) => typeof key === "string" && key !== "" && entryMatches(entry, key);

/**
 * Announced by the window that saved a provider's own key or model, which
 * no native event carries; payload { provider }. The key itself stays in the
 * credential store: the other windows read it back from there.
 */
export const BYOK_KEYS_EVENT = "byok-keys-update";

/** Reads the given providers' own keys from the credential store (a failed read counts as no key). */
async function readByokKeys(providers: readonly string[]): Promise<Record<string, string>> {
  const keys = await Promise.all(providers.map((p) => read<string>("get_secure_token", "", { key: byokKeyName(p) })));
  return Object.fromEntries(providers.map((p, i) => [p, typeof keys[i] === "string" ? keys[i] : ""]));
}

let listenersSubscribed = false;

/** Forgets that this page subscribed its listeners (tests build fresh stores). */
export function resetStoreSubscriptions(): void {
  listenersSubscribed = false;
}

function subscribeStoreListeners(get: StoreGet, set: StoreSet): void {
  // Another window saved a provider's key or model: read both back, so this
  // window's next request uses them. Only the newest read-back is applied.
  let byokReads = 0;
  const readBackByok = async (payload: unknown) => {
    const provider = (payload as { provider?: unknown } | null)?.provider;
    if (typeof provider !== "string" || provider === "" || emitterOf(payload) === auth.currentLabel()) return;
    const generation = ++byokReads;
    const [keys, modelsText] = await Promise.all([readByokKeys([provider]), read<unknown>("get_byok_models", null)]);
    if (generation !== byokReads) return;
    const models = parseJsonObject(modelsText);
    set({ byokKeys: { ...get().byokKeys, ...keys }, ...(models ? { byokModels: models as Record<string, string> } : {}) });
  };
  const field =
    <K extends keyof AppState>(key: K) =>
    (e: { payload: unknown }) =>
      set({ [key]: e.payload } as Partial<AppState>);
  const table: Array<[string, (e: { payload: unknown }) => void]> = [
    ["settings-update", field("targetLang")],
    ["insight-lang-update", field("insightLang")],
    ["model-update", field("activeModel")],
    ["tone-update", field("translationTone")],
    ["custom-prompt-update", field("customPrompt")],
    ["keep-open-update", field("keepGhostOpen")],
    ["hardware-acceleration-update", field("hardwareAcceleration")],
    ["system-memory-pressure", () => get().addToast("Low system memory — close other apps to keep Pelu stable.", "warning")],
    ["window-open-failed", (e) => get().addToast(windowOpenFailedMessage(e.payload), "error")],
    // A save of the settings file failed: the native side says what and why, once per kind of data lost,
    // and names the paths in its words, which are shown as written.
    [
      "settings-save-failed",
      (e) => {
        const payload = e.payload && typeof e.payload === "object" ? (e.payload as { message?: unknown; paths?: unknown }) : null;
        const message = typeof e.payload === "string" ? e.payload : payload?.message;
        if (typeof message !== "string" || !message) return;
        const given = Array.isArray(payload?.paths) ? (payload.paths as unknown[]) : [];
        const paths = given.filter((p): p is string => typeof p === "string" && p !== "");
        get().addToast(message, "error", paths.length ? paths : undefined);
      },
    ],
    ["ghost-always-on-top-update", field("ghostAlwaysOnTop")],
    ["byok-update", field("byokEnabled")],
    ["ocr-high-precision-update", field("ocrHighPrecision")],
    ["windows-ocr-update", field("windowsOcrEnabled")],
    ["tts-rate-update", field("ttsRate")],
    ["byok-provider-update", field("byokProvider")],
    [
      "byok-features-update",
      (e) => {
        const parsed = parseJsonObject(e.payload);
        if (parsed) set({ byokFeatures: { ...byokFeatureDefaults, ...(parsed as Record<string, boolean>) } });
      },
    ],
    [
      "history-updated",
      (e) => {
        const entry = withoutEmitter(e.payload as HistoryEntry | null);
        if (!entry || typeof entry !== "object" || !get().historyLoaded) return;
        const history = get().history;
        if (history.some((h) => h.id !== undefined && h.id === entry.id)) return;
        set({ history: [previewOf(entry), ...history].slice(0, HISTORY_LIMIT) });
      },
    ],
    [
      "history-entry-updated",
      (e) => {
        const patch = withoutEmitter(e.payload as HistoryEntry | null);
        if (!patch || typeof patch !== "object" || !get().historyLoaded) return;
        const key = patch.id || patch.created_at;
        if (!key) return;
        set({ history: get().history.map((h) => (sameEntry(h, key) ? patchPreview(h, patch) : h)) });
      },
    ],
    [
      "history-removed",
      (e) => {
        if (typeof e.payload !== "string") return;
        set({ history: get().history.filter((h) => !sameEntry(h, e.payload)) });
      },
    ],
    ["kalm-auth-sync", (e) => void auth.adoptSession(e.payload)],
    [BYOK_KEYS_EVENT, (e) => void readBackByok(e.payload)],
  ];
  for (const [event, handler] of table) {
    listen(event, handler).catch((error) => console.error(`Could not listen to ${event}:`, redactSecrets(errorText(error))));
  }
}

/** Invokes a getter; its fall-back when it fails. */
async function read<T>(cmd: string, fallback: T, args?: Record<string, unknown>): Promise<T> {
  try {
    return await invoke<T>(cmd, args);
  } catch {
    return fallback;
  }
}

interface CachedUser {
  name: string;
  avatar: string;
  email: string;
}

export const useAppStore = create<AppState>()((set, get) => {
  const toastError = (prefix: string, error: unknown) => get().addToast(prefix + failureText(error), "error");

  /** Saves through `cmd`; the state changes only after success. */
  async function saveThen(
    cmd: string,
    args: Record<string, unknown>,
    apply: () => void,
    prefix: string,
    cloud?: Record<string, unknown>,
  ): Promise<void> {
    try {
      await invoke(cmd, args);
    } catch (error) {
      toastError(prefix, error);
      return;
    }
    apply();
    if (cloud) await get().syncSettingsToCloud(cloud);
  }

  /** Tells the other windows that a provider's key or model was saved. */
  function announceByokKeys(provider: string): void {
    emit(BYOK_KEYS_EVENT, { provider }).catch((error) => console.error(`Could not announce ${BYOK_KEYS_EVENT}:`, redactSecrets(errorText(error))));
  }

  /** Changes a switch first and sets it back when saving fails. */
  async function optimistic(key: keyof AppState, enabled: boolean, cmd: string, prefix: string): Promise<void> {
    set({ [key]: enabled } as Partial<AppState>);
    try {
      await invoke(cmd, { enabled });
    } catch (error) {
      set({ [key]: !enabled } as Partial<AppState>);
      toastError(prefix, error);
    }
  }

  type ShortcutKey = "summonShortcut" | "snipeShortcut" | "translateScreenShortcut";
  async function saveShortcut(
    key: ShortcutKey,
    shortcut: string,
    saveCmd: string,
    readBack: { cmd: string; name: string } | null,
    cloudKey: string,
  ): Promise<void> {
    try {
      await invoke(saveCmd, { shortcut });
      if (readBack) {
        const stored = await invoke<string>(readBack.cmd);
        if (stored !== shortcut) {
          console.warn(`${readBack.name} shortcut save mismatch: expected "${shortcut}", got "${stored}". Retrying...`);
          await invoke(saveCmd, { shortcut });
        }
      }
      set({ [key]: shortcut } as Partial<AppState>);
      const s = get();
      await invoke("update_shortcuts", {
        summon: s.summonShortcut,
        snipe: s.snipeShortcut,
        translateScreen: s.translateScreenShortcut,
      });
    } catch (error) {
      toastError("Shortcut error: ", error);
      return;
    }
    await get().syncSettingsToCloud({ [cloudKey]: shortcut });
  }

  async function reloadHistory(): Promise<void> {
    if (!get().historyLoaded) return;
    try {
      const history = await invoke<HistoryPreview[]>("get_local_history_previews");
      set({ history: Array.isArray(history) ? history : [] });
    } catch {
      // The list stays as it is.
    }
  }

  return {
    sourceLang: "Auto",
    targetLang: "English",
    insightLang: "French",
    activeModel: "BASIC",
    summonShortcut: "Ctrl+Alt+Z",
    snipeShortcut: "Ctrl+Alt+S",
    translateScreenShortcut: "Ctrl+Alt+T",
    screenCaptureMode: "active-window",
    ocrHighPrecision: false,
    windowsOcrEnabled: false,
    windowsOcrAvailability: null,
    ttsRate: 1,
    keepGhostOpen: false,
    hardwareAcceleration: true,
    ghostAlwaysOnTop: true,
    lastSourceLang: null,
    recentTargetLangs: ["French", "English", "Spanish"],
    isSavingHistory: false,
    user: null,
    userName: null,
    userAvatar: null,
    hardwareId: null,
    history: [],
    historyLoaded: false,
    toasts: [],
    isInitialized: false,
    _isInitializing: false,
    translationTone: "natural",
    customPrompt: "",
    byokEnabled: false,
    byokProvider: "",
    byokKeys: {},
    byokModels: {},
    byokFeatures: { ...byokFeatureDefaults },
    byokKeyValidated: {},
    isCheckingUpdate: false,
    lastUpdateCheck: null,

    addToast(message, type = "info", verbatim) {
      const id = Math.random().toString(36).substring(7) || Math.random().toString(36).slice(2);
      const toast: Toast = verbatim?.length ? { id, message, type, verbatim } : { id, message, type };
      set((s) => ({ toasts: [...s.toasts, toast].slice(-TOAST_LIMIT) }));
      setTimeout(() => get().removeToast(id), TOAST_LIFETIME_MS);
    },

    removeToast(id) {
      set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
    },

    async checkForUpdates(silent = false) {
      set({ isCheckingUpdate: true, lastUpdateCheck: new Date().toISOString() });
      try {
        if (silent) {
          const update = await checkForUpdate();
          set({ isCheckingUpdate: false });
          if (update) await invoke("open_updater");
        } else {
          await invoke("open_updater");
          set({ isCheckingUpdate: false });
        }
      } catch (error) {
        set({ isCheckingUpdate: false });
        if (!silent) get().addToast("Update check failed: " + errorText(error), "error");
      }
    },

    async initSettings() {
      const s0 = get();
      if (s0.isInitialized || s0._isInitializing) return;
      set({ _isInitializing: true });
      if (!listenersSubscribed) {
        listenersSubscribed = true;
        subscribeStoreListeners(get, set);
        auth.subscribeSessionListener(get, set);
      }
      try {
        const [
          sourceLang,
          targetLang,
          insightLang,
          activeModel,
          summonShortcut,
          snipeShortcut,
          translateScreenShortcut,
          screenCaptureMode,
          cachedUser,
          hardwareId,
          translationTone,
          customPrompt,
          byokEnabled,
          byokProvider,
          keys,
          modelsText,
          featuresText,
          byokForInsights,
          keepGhostOpen,
          hardwareAcceleration,
          ocrHighPrecision,
          validatedText,
          ghostAlwaysOnTop,
          lastSourceLang,
          windowsOcrEnabled,
          ttsRate,
        ] = await Promise.all([
          read("get_source_lang", "Auto"),
          read("get_target_lang", "French"),
          read("get_insight_lang", "English"),
          read("get_active_model", "BASIC"),
          read("get_summon_shortcut", "Ctrl+Alt+Z"),
          read("get_snipe_shortcut", "Ctrl+Alt+S"),
          read("get_translate_screen_shortcut", "Ctrl+Alt+T"),
          read("get_screen_capture_mode", "active-window"),
          read<CachedUser>("get_cached_user", { name: "", avatar: "", email: "" }),
          invoke<string>("get_hardware_id"),
          read("get_translation_tone", "natural"),
          read("get_custom_prompt", ""),
          read("get_byok_enabled", false),
          read("get_byok_provider", ""),
          readByokKeys(BYOK_PROVIDERS),
          read<string>("get_byok_models", "{}"),
          read<string>("get_byok_features", ""),
          read("get_byok_for_insights", false),
          read("get_keep_open", false),
          read("get_hardware_acceleration", true),
          read("get_ocr_high_precision", false),
          read<string>("get_byok_key_validated", "{}"),
          read("get_ghost_always_on_top", true),
          read<string | null>("get_last_source_lang", null),
          read("get_windows_ocr_enabled", false),
          read<unknown>("get_tts_rate", 1),
        ]);

        const byokModels = (parseJsonObject(modelsText) ?? {}) as Record<string, string>;
        let byokFeatures: Record<string, boolean>;
        if (typeof featuresText === "string" && featuresText !== "") {
          byokFeatures = { ...byokFeatureDefaults, ...((parseJsonObject(featuresText) ?? {}) as Record<string, boolean>) };
        } else if (byokForInsights === true) {
          byokFeatures = { ...byokFeatureDefaults, insight: true, suggest: true };
        } else {
          byokFeatures = { ...byokFeatureDefaults };
        }
        byokFeatures.translation = true;
        const byokKeyValidated = (parseJsonObject(validatedText) ?? {}) as Record<string, boolean>;

        const { data } = await backendClient().auth.getSession();
        const user = data.session?.user ?? null;
        const names = auth.displayNames(user, cachedUser);

        set({
          sourceLang,
          targetLang,
          insightLang,
          activeModel,
          summonShortcut,
          snipeShortcut,
          translateScreenShortcut,
          screenCaptureMode,
          translationTone,
          customPrompt,
          byokEnabled,
          byokProvider,
          keepGhostOpen,
          hardwareAcceleration,
          ocrHighPrecision,
          ghostAlwaysOnTop,
          windowsOcrEnabled,
          lastSourceLang: lastSourceLang ?? null,
          ttsRate: typeof ttsRate === "number" ? ttsRate : 1,
          user,
          userName: names.userName,
          userAvatar: names.userAvatar,
          hardwareId,
          byokModels,
          byokFeatures,
          byokKeyValidated,
          byokKeys: keys,
        });
        void get().fetchWindowsOcrAvailability();
        set({ isInitialized: true, _isInitializing: false });
      } catch (error) {
        console.error("Settings could not be loaded:", redactSecrets(errorText(error)));
        set({ _isInitializing: false });
      }
    },

    async saveToHistory(sourceText, translatedText, targetLang, keywords = [], tone) {
      set({ isSavingHistory: true });
      try {
        const s = get();
        const entry = makeHistoryEntry({
          sourceText,
          translatedText,
          targetLang,
          tone: tone || s.translationTone || "natural",
          model: s.activeModel,
          keywords,
        });
        await invoke("add_to_local_history", { entry });
        if (get().historyLoaded) {
          set({ history: [previewOf(entry), ...get().history.filter((h) => h.id !== entry.id)].slice(0, HISTORY_LIMIT) });
        }
        await emit("history-updated", entry);
      } catch (error) {
        console.error("History Save Error:", redactSecrets(errorText(error)));
      } finally {
        set({ isSavingHistory: false });
      }
    },

    async removeHistoryEntry(key) {
      set({ history: get().history.filter((h) => !sameEntry(h, key)) });
      try {
        await invoke("remove_from_local_history", { entryId: key });
      } catch (error) {
        toastError("Failed to delete entry: ", error);
        await reloadHistory();
      }
    },

    async updateHistoryEntry(key, patch) {
      set({ history: get().history.map((h) => (sameEntry(h, key) ? patchPreview(h, patch) : h)) });
      try {
        await invoke("update_local_history_entry", { entryId: key, patch });
      } catch (error) {
        console.error("History insight cache write failed:", redactSecrets(failureText(error)));
        await reloadHistory();
      }
    },

    async loadHistory() {
      set({ historyLoaded: true });
      await reloadHistory();
    },

    async findInHistory(text, targetLang, tone) {
      const wanted = tone || get().translationTone || "natural";
      const needle = text.trim().toLowerCase();
      const matches = (h: { source_text?: unknown; target_lang?: unknown; tone?: unknown }) =>
        typeof h.source_text === "string" &&
        h.source_text.trim().toLowerCase() === needle &&
        h.target_lang === targetLang &&
        (h.tone || "natural") === wanted;
      // The store answers the entries that may match, as previews, newest
      // first; one whose source is cut is read whole when its start fits.
      const candidates = await read<HistoryPreview[]>("find_in_local_history", [], { text, targetLang, tone: wanted });
      for (const candidate of Array.isArray(candidates) ? candidates : []) {
        const key = candidate.id || candidate.created_at;
        if (!key) continue;
        if (isCut(candidate, "source_text")) {
          const start = String(candidate.source_text ?? "").trimStart().toLowerCase().slice(0, -2);
          if (!needle.startsWith(start)) continue;
        } else if (!matches(candidate)) {
          continue;
        }
        const entry = await read<HistoryEntry | null>("get_local_history_entry", null, { entryId: key });
        if (entry && typeof entry === "object" && matches(entry)) return entry;
      }
      return null;
    },

    async setSourceLang(lang) {
      await saveThen(
        "save_source_lang",
        { lang },
        () => {
          if (lang !== "Auto") {
            invoke("save_last_source_lang", { lang }).catch(() => undefined);
            set({ lastSourceLang: lang });
          }
          set({ sourceLang: lang });
        },
        "Failed to set source language: ",
        { source_lang: lang },
      );
    },

    async setTargetLang(lang) {
      await saveThen(
        "save_target_lang",
        { lang },
        () => {
          get().addRecentLanguage(lang);
          set({ targetLang: lang });
        },
        "Failed to set language: ",
        { target_lang: lang },
      );
    },

    async setInsightLang(lang) {
      await saveThen("save_insight_lang", { lang }, () => set({ insightLang: lang }), "Failed to set insight language: ", {
        insight_lang: lang,
      });
    },

    setSummonShortcut: (shortcut) =>
      saveShortcut("summonShortcut", shortcut, "save_summon_shortcut", { cmd: "get_summon_shortcut", name: "Summon" }, "summon_shortcut"),
    setSnipeShortcut: (shortcut) =>
      saveShortcut("snipeShortcut", shortcut, "save_snipe_shortcut", { cmd: "get_snipe_shortcut", name: "Snipe" }, "snipe_shortcut"),
    setTranslateScreenShortcut: (shortcut) =>
      saveShortcut("translateScreenShortcut", shortcut, "save_translate_screen_shortcut", null, "translate_screen_shortcut"),

    async setScreenCaptureMode(mode) {
      await saveThen("save_screen_capture_mode", { mode }, () => set({ screenCaptureMode: mode }), "Failed to set capture mode: ", {
        screen_capture_mode: mode,
      });
    },

    setKeepGhostOpen: (enabled) => optimistic("keepGhostOpen", enabled, "save_keep_open", "Failed to save window preference: "),
    setHardwareAcceleration: (enabled) =>
      optimistic("hardwareAcceleration", enabled, "save_hardware_acceleration", "Failed to save hardware acceleration: "),
    setGhostAlwaysOnTop: (enabled) =>
      optimistic("ghostAlwaysOnTop", enabled, "save_ghost_always_on_top", "Failed to save window preference: "),
    setWindowsOcrEnabled: (enabled) =>
      optimistic("windowsOcrEnabled", enabled, "save_windows_ocr_enabled", "Failed to toggle fast OCR: "),

    async setTranslationTone(tone) {
      await saveThen("save_translation_tone", { tone }, () => set({ translationTone: tone }), "Failed to set tone: ", {
        translation_tone: tone,
      });
    },

    async setCustomPrompt(text) {
      const prompt = cutText(text, CUSTOM_PROMPT_LIMIT);
      await saveThen("save_custom_prompt", { prompt }, () => set({ customPrompt: prompt }), "Failed to set custom tone: ", {
        custom_prompt: prompt,
      });
    },

    async setByokEnabled(enabled) {
      const s = get();
      const provider = s.byokProvider;
      if (enabled && (!provider || !s.byokKeys[provider] || !s.byokModels[provider])) {
        get().addToast("Select a provider, enter your API key, and save a model before enabling BYOK.", "warning");
        return;
      }
      await saveThen("save_byok_enabled", { enabled }, () => set({ byokEnabled: enabled }), "Failed to toggle BYOK: ");
    },

    async setOcrHighPrecision(enabled) {
      await saveThen("save_ocr_high_precision", { enabled }, () => set({ ocrHighPrecision: enabled }), "Failed to toggle Kalm Vision Pro: ");
    },

    async setTtsRate(rate) {
      const clamped = clampRate(rate);
      const previous = get().ttsRate;
      set({ ttsRate: clamped });
      try {
        await invoke("save_tts_rate", { rate: clamped });
      } catch (error) {
        set({ ttsRate: previous });
        toastError("Failed to save speech rate: ", error);
      }
    },

    async setByokProvider(provider) {
      await saveThen("save_byok_provider", { provider }, () => set({ byokProvider: provider }), "Failed to set BYOK provider: ");
    },

    async setByokApiKey(provider, typed) {
      // A key is pasted with blanks around it at times; the provider knows it without them.
      const key = typed.trim();
      const validated = { ...get().byokKeyValidated, [provider]: false };
      try {
        await invoke("save_secure_token", { key: byokKeyName(provider), value: key });
        await invoke("save_byok_key_validated", { validated: JSON.stringify(validated) });
      } catch (error) {
        toastError("Failed to save API key: ", error);
        return;
      }
      set({ byokKeys: { ...get().byokKeys, [provider]: key }, byokKeyValidated: validated });
      announceByokKeys(provider);
    },

    async setByokModel(provider, model) {
      const models = { ...get().byokModels, [provider]: model };
      await saveThen(
        "save_byok_models",
        { models: JSON.stringify(models) },
        () => {
          set({ byokModels: models });
          announceByokKeys(provider);
        },
        "Failed to save model: ",
      );
    },

    async setByokFeature(feature, on) {
      if (feature === "translation" && !on) return;
      const features = { ...get().byokFeatures, [feature]: on };
      await saveThen(
        "save_byok_features",
        { features: JSON.stringify(features) },
        () => set({ byokFeatures: features }),
        "Failed to toggle feature: ",
      );
    },

    async setByokKeyValidated(provider, ok) {
      const validated = { ...get().byokKeyValidated, [provider]: ok };
      await saveThen(
        "save_byok_key_validated",
        { validated: JSON.stringify(validated) },
        () => set({ byokKeyValidated: validated }),
        "Failed to save key status: ",
      );
    },

    addRecentLanguage(lang) {
      set((s) => ({ recentTargetLangs: [lang, ...s.recentTargetLangs.filter((l) => l !== lang)].slice(0, 3) }));
    },

    async disableShortcuts() {
      try {
        await invoke("clear_shortcuts");
      } catch (error) {
        console.error("Could not disable shortcuts", redactSecrets(errorText(error)));
      }
    },

    async enableShortcuts() {
      try {
        await invoke("enable_shortcuts");
      } catch (error) {
        console.error("Could not enable shortcuts", redactSecrets(errorText(error)));
      }
    },

    async fetchWindowsOcrAvailability() {
      try {
        const reply = await invoke<WindowsOcrAvailability>("get_windows_ocr_availability");
        set({ windowsOcrAvailability: reply });
      } catch {
        set({ windowsOcrAvailability: { available: false, languages: [] } });
      }
    },

    processDeepLink: (url) => auth.processDeepLink(url, get),
    signInWithGoogle: () => auth.signInWithGoogle(get),
    signOut: () => auth.signOut(get, set),
    syncSettingsToCloud: (settings) => auth.syncSettingsToCloud(settings, get),
  };
});
