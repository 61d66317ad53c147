import { installShellDouble, type ShellDouble } from "../shell/double";
import { flush, installFakeBackend, resetStore, setHistory, type FakeBackend } from "../test/helpers";
import { isFilled, previewOf } from "../lib/historyEntry";
import { requestTranslation } from "../lib/ai";
import { BYOK_KEYS_EVENT, useAppStore, type AppState } from "./appStore";

const store = () => useAppStore.getState();

// Answers of every getter of the start-up, as a settings file would give them.
const SETTINGS: Record<string, unknown> = {
  get_source_lang: "German",
  get_target_lang: "Japanese",
  get_insight_lang: "Italian",
  get_active_model: "PRO",
  get_summon_shortcut: "Ctrl+Shift+Q",
  get_snipe_shortcut: "Alt+S",
  get_translate_screen_shortcut: "Alt+T",
  get_screen_capture_mode: "work-area",
  get_cached_user: { name: "Cached Name", avatar: "https://a/img.png", email: "c@x.org" },
  get_hardware_id: "hw-1",
  get_translation_tone: "formal",
  get_custom_prompt: "be brief",
  get_byok_enabled: true,
  get_byok_provider: "groq",
  get_secure_token: (args: Record<string, unknown>) => (args.key === "byok_api_key_groq" ? "gsk-1" : ""),
  get_byok_models: '{"groq":"llama"}',
  get_byok_features: '{"insight":true}',
  get_byok_for_insights: false,
  get_keep_open: true,
  get_hardware_acceleration: false,
  get_ocr_high_precision: true,
  get_byok_key_validated: '{"groq":true}',
  get_ghost_always_on_top: false,
  get_last_source_lang: "German",
  get_windows_ocr_enabled: true,
  get_tts_rate: 1.5,
  get_windows_ocr_availability: { available: true, languages: ["en-US"] },
};

let shell: ShellDouble;
let backend: FakeBackend;

beforeEach(() => {
  resetStore();
  localStorage.clear();
  shell = installShellDouble({ label: "main", commands: SETTINGS });
  backend = installFakeBackend();
});

afterEach(() => {
  shell.uninstall();
  vi.useRealTimers();
});

describe("initSettings", () => {
  it("loads every setting and derives the own-key maps", async () => {
    await store().initSettings();
    const s = store();
    expect(s).toMatchObject({
      sourceLang: "German",
      targetLang: "Japanese",
      insightLang: "Italian",
      activeModel: "PRO",
      summonShortcut: "Ctrl+Shift+Q",
      screenCaptureMode: "work-area",
      hardwareId: "hw-1",
      translationTone: "formal",
      keepGhostOpen: true,
      hardwareAcceleration: false,
      ghostAlwaysOnTop: false,
      lastSourceLang: "German",
      ttsRate: 1.5,
      byokEnabled: true,
      byokProvider: "groq",
      byokModels: { groq: "llama" },
      byokFeatures: { translation: true, insight: true, suggest: false, lookup: false },
      byokKeyValidated: { groq: true },
      userName: "Cached Name",
      userAvatar: "https://a/img.png",
      user: null,
      isInitialized: true,
      _isInitializing: false,
    });
    expect(s.byokKeys).toEqual({ groq: "gsk-1", gemini: "", openrouter: "", zhipu: "", mistral: "", deepseek: "", openai: "" });
    await flush();
    expect(store().windowsOcrAvailability).toEqual({ available: true, languages: ["en-US"] });
    // A second call returns at once.
    const before = shell.calls.length;
    await store().initSettings();
    expect(shell.calls.length).toBe(before);
  });

  // Each getter failing on its own yields its fall-back.
  const FALLBACKS: Array<[string, Partial<AppState>]> = [
    ["get_source_lang", { sourceLang: "Auto" }],
    ["get_target_lang", { targetLang: "French" }],
    ["get_insight_lang", { insightLang: "English" }],
    ["get_active_model", { activeModel: "BASIC" }],
    ["get_summon_shortcut", { summonShortcut: "Ctrl+Alt+Z" }],
    ["get_snipe_shortcut", { snipeShortcut: "Ctrl+Alt+S" }],
    ["get_translate_screen_shortcut", { translateScreenShortcut: "Ctrl+Alt+T" }],
    ["get_screen_capture_mode", { screenCaptureMode: "active-window" }],
    ["get_cached_user", { userName: null, userAvatar: null }],
    ["get_translation_tone", { translationTone: "natural" }],
    ["get_custom_prompt", { customPrompt: "" }],
    ["get_byok_enabled", { byokEnabled: false }],
    ["get_byok_provider", { byokProvider: "" }],
    ["get_secure_token", { byokKeys: { groq: "", gemini: "", openrouter: "", zhipu: "", mistral: "", deepseek: "", openai: "" } }],
    ["get_byok_models", { byokModels: {} }],
    ["get_byok_features", { byokFeatures: { translation: true, insight: false, suggest: false, lookup: false } }],
    ["get_keep_open", { keepGhostOpen: false }],
    ["get_hardware_acceleration", { hardwareAcceleration: true }],
    ["get_ocr_high_precision", { ocrHighPrecision: false }],
    ["get_byok_key_validated", { byokKeyValidated: {} }],
    ["get_ghost_always_on_top", { ghostAlwaysOnTop: true }],
    ["get_last_source_lang", { lastSourceLang: null }],
    ["get_windows_ocr_enabled", { windowsOcrEnabled: false }],
    ["get_tts_rate", { ttsRate: 1 }],
    ["get_windows_ocr_availability", {}],
  ];
  it.each(FALLBACKS)("%s failing yields its fall-back", async (cmd, expected) => {
    shell.fail(cmd, "store unavailable");
    await store().initSettings();
    expect(store()).toMatchObject({ ...expected, isInitialized: true });
    if (cmd === "get_windows_ocr_availability") {
      await flush();
      expect(store().windowsOcrAvailability).toEqual({ available: false, languages: [] });
    }
  });

  it("stops without changing anything when the machine id cannot be read, and runs again later", async () => {
    shell.fail("get_hardware_id", "no id");
    await store().initSettings();
    expect(store()).toMatchObject({ isInitialized: false, _isInitializing: false, targetLang: "English", hardwareId: null });
    shell.handle("get_hardware_id", "hw-2");
    await store().initSettings();
    expect(store()).toMatchObject({ isInitialized: true, hardwareId: "hw-2", targetLang: "Japanese" });
    // The listeners were subscribed once.
    expect(shell.listeners("settings-update")).toBe(1);
  });

  it.each([
    ["", true, { insight: true, suggest: true }],
    ["", false, { insight: false, suggest: false }],
    ['{"translation":false,"lookup":true}', true, { translation: true, lookup: true, insight: false }],
    ["not json", true, { insight: false, suggest: false }],
  ])("own-key features %j with the older switch %s", async (text, older, expected) => {
    shell.handle("get_byok_features", text);
    shell.handle("get_byok_for_insights", older);
    await store().initSettings();
    expect(store().byokFeatures).toMatchObject({ translation: true, ...expected });
  });

  it("takes the session's user and its names over the cached ones", async () => {
    backend.session = {
      access_token: "a",
      refresh_token: "r",
      user: { id: "u9", email: "u@x.org", user_metadata: { full_name: "Session Name", avatar_url: "" } },
    };
    await store().initSettings();
    expect(store().user?.id).toBe("u9");
    expect(store().userName).toBe("Session Name");
    expect(store().userAvatar).toBe("https://a/img.png");
  });
});

describe("setters", () => {
  it.each([
    ["setKeepGhostOpen", "keepGhostOpen", "save_keep_open", "Failed to save window preference: "],
    ["setHardwareAcceleration", "hardwareAcceleration", "save_hardware_acceleration", "Failed to save hardware acceleration: "],
    ["setGhostAlwaysOnTop", "ghostAlwaysOnTop", "save_ghost_always_on_top", "Failed to save window preference: "],
    ["setWindowsOcrEnabled", "windowsOcrEnabled", "save_windows_ocr_enabled", "Failed to toggle fast OCR: "],
  ] as const)("%s changes first and rolls back on failure", async (action, field, cmd, prefix) => {
    let seenDuringSave: unknown;
    shell.handle(cmd, () => {
      seenDuringSave = store()[field];
      throw "disk full";
    });
    const initial = store()[field] as boolean;
    const pending = (store()[action] as (v: boolean) => Promise<void>)(!initial);
    expect(store()[field]).toBe(!initial);
    await pending;
    expect(seenDuringSave).toBe(!initial);
    expect(store()[field]).toBe(initial);
    expect(store().toasts.map((t) => [t.message, t.type])).toEqual([[prefix + "disk full", "error"]]);
    expect(shell.callsOf(cmd)).toEqual([{ enabled: !initial }]);
  });

  it("setTtsRate clamps, saves, and restores the previous rate on failure", async () => {
    shell.handle("save_tts_rate", null);
    await store().setTtsRate(3);
    await store().setTtsRate(0.1);
    await store().setTtsRate(Number.NaN);
    expect(shell.callsOf("save_tts_rate")).toEqual([{ rate: 2 }, { rate: 0.5 }, { rate: 1 }]);
    await store().setTtsRate(1.25);
    shell.fail("save_tts_rate", new Error("nope"));
    await store().setTtsRate(1.75);
    expect(store().ttsRate).toBe(1.25);
    expect(store().toasts.at(-1)?.message).toBe("Failed to save speech rate: nope");
  });

  it("after-success setters leave the state on failure and say why", async () => {
    shell.fail("save_target_lang", undefined);
    await store().setTargetLang("Korean");
    expect(store().targetLang).toBe("English");
    expect(store().recentTargetLangs).toEqual(["French", "English", "Spanish"]);
    expect(store().toasts[0].message).toBe("Failed to set language: Unknown");

    shell.handle("save_target_lang", null);
    await store().setTargetLang("English");
    expect(store().targetLang).toBe("English");
    expect(store().recentTargetLangs).toEqual(["English", "French", "Spanish"]);
  });

  it("setSourceLang keeps the last explicit language", async () => {
    shell.handle("save_source_lang", null);
    shell.handle("save_last_source_lang", null);
    await store().setSourceLang("Dutch");
    await store().setSourceLang("Auto");
    expect(store()).toMatchObject({ sourceLang: "Auto", lastSourceLang: "Dutch" });
    expect(shell.callsOf("save_last_source_lang")).toEqual([{ lang: "Dutch" }]);
  });

  it("setCustomPrompt saves and shows the first 300 characters", async () => {
    shell.handle("save_custom_prompt", null);
    await store().setCustomPrompt("x".repeat(301));
    expect(shell.callsOf("save_custom_prompt")[0].prompt).toHaveLength(300);
    expect(store().customPrompt).toHaveLength(300);
  });

  it("setCustomPrompt never cuts an emoji in half", async () => {
    shell.handle("save_custom_prompt", null);
    await store().setCustomPrompt("x".repeat(299) + "😀 and more");
    expect(shell.callsOf("save_custom_prompt")[0].prompt).toBe("x".repeat(299));
  });

  it("syncs a changed setting only for a signed-in user", async () => {
    shell.handle("save_target_lang", null);
    await store().setTargetLang("Korean");
    expect(backend.functionCalls).toEqual([]);
    useAppStore.setState({ user: { id: "u1" } as AppState["user"], hardwareId: "hw-1" });
    await store().setTargetLang("Thai");
    expect(backend.functionCalls).toEqual([
      { name: "sync-user-data", body: { action: "save_settings", settings: { target_lang: "Thai" }, hardware_id: "hw-1" } },
    ]);
  });

  it("a shortcut saved but read back differently is saved again, then registered", async () => {
    const saved: string[] = [];
    shell.handle("save_summon_shortcut", (a: Record<string, unknown>) => void saved.push(String(a.shortcut)));
    shell.handle("get_summon_shortcut", "Ctrl+Alt+Z");
    shell.handle("update_shortcuts", null);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await store().setSummonShortcut("Ctrl+Shift+K");
    expect(saved).toEqual(["Ctrl+Shift+K", "Ctrl+Shift+K"]);
    expect(warn).toHaveBeenCalledWith('Summon shortcut save mismatch: expected "Ctrl+Shift+K", got "Ctrl+Alt+Z". Retrying...');
    expect(shell.callsOf("update_shortcuts")).toEqual([{ summon: "Ctrl+Shift+K", snipe: "Ctrl+Alt+S", translateScreen: "Ctrl+Alt+T" }]);
    expect(store().summonShortcut).toBe("Ctrl+Shift+K");
  });

  it("a shortcut that fails to register stays saved and shown", async () => {
    shell.handle("save_translate_screen_shortcut", null);
    shell.fail("update_shortcuts", "Unsupported key: F13");
    await store().setTranslateScreenShortcut("Ctrl+F13");
    expect(store().translateScreenShortcut).toBe("Ctrl+F13");
    expect(store().toasts[0].message).toBe("Shortcut error: Unsupported key: F13");
    expect(shell.callsOf("get_translate_screen_shortcut")).toEqual([]);
  });

  it("own keys cannot be switched on without provider, key and model", async () => {
    shell.handle("save_byok_enabled", null);
    useAppStore.setState({ byokProvider: "groq", byokKeys: { groq: "k" }, byokModels: {} });
    await store().setByokEnabled(true);
    expect(store().byokEnabled).toBe(false);
    expect(store().toasts[0]).toMatchObject({
      message: "Select a provider, enter your API key, and save a model before enabling BYOK.",
      type: "warning",
    });
    expect(shell.callsOf("save_byok_enabled")).toEqual([]);
    useAppStore.setState({ byokModels: { groq: "m" } });
    await store().setByokEnabled(true);
    expect(store().byokEnabled).toBe(true);
  });

  it("own-key maps are saved as whole JSON texts", async () => {
    for (const cmd of ["save_secure_token", "save_byok_key_validated", "save_byok_models", "save_byok_features"]) shell.handle(cmd, null);
    useAppStore.setState({ byokKeyValidated: { gemini: true, groq: true } });
    await store().setByokApiKey("groq", "new-key");
    expect(shell.callsOf("save_secure_token")).toEqual([{ key: "byok_api_key_groq", value: "new-key" }]);
    expect(shell.callsOf("save_byok_key_validated")).toEqual([{ validated: '{"gemini":true,"groq":false}' }]);
    expect(store().byokKeys.groq).toBe("new-key");
    await store().setByokModel("groq", "llama-3");
    expect(shell.callsOf("save_byok_models")).toEqual([{ models: '{"groq":"llama-3"}' }]);
    await store().setByokFeature("translation", false);
    expect(shell.callsOf("save_byok_features")).toEqual([]);
    await store().setByokFeature("lookup", true);
    expect(shell.callsOf("save_byok_features")).toEqual([{ features: '{"translation":true,"insight":false,"suggest":false,"lookup":true}' }]);
  });
});

describe("toasts", () => {
  it("keeps the two newest and removes each after five seconds", () => {
    vi.useFakeTimers();
    store().addToast("one");
    vi.advanceTimersByTime(1000);
    store().addToast("two", "success");
    vi.advanceTimersByTime(1000);
    store().addToast("three", "error");
    expect(store().toasts.map((t) => t.message)).toEqual(["two", "three"]);
    expect(store().toasts[0].type).toBe("success");
    // Closing one early leaves the other's timer alone.
    store().removeToast(store().toasts[1].id);
    vi.advanceTimersByTime(3999);
    expect(store().toasts.map((t) => t.message)).toEqual(["two"]);
    vi.advanceTimersByTime(1);
    expect(store().toasts).toEqual([]);
  });

  it("gives each toast an id of its own", () => {
    for (let i = 0; i < 20; i++) store().addToast(`t${i}`);
    const [a, b] = store().toasts;
    expect(a.id).not.toBe(b.id);
    expect(a.id).toMatch(/^[0-9a-z]+$/);
  });
});

describe("events from other windows", () => {
  beforeEach(async () => {
    await store().initSettings();
  });

  it("follow the settings of other windows", () => {
    shell.emit("settings-update", "Czech");
    shell.emit("tts-rate-update", 0.75);
    shell.emit("byok-features-update", '{"lookup":true}');
    expect(store()).toMatchObject({ targetLang: "Czech", ttsRate: 0.75 });
    expect(store().byokFeatures).toEqual({ translation: true, insight: false, suggest: false, lookup: true });
    shell.emit("byok-features-update", "{broken");
    expect(store().byokFeatures.lookup).toBe(true);
  });

  it.each([
    ["settings", "Couldn't open Settings. Please try again."],
    ["sniper", "Couldn't open Snipe. Please try again."],
    ["screen-translate", "Couldn't open Screen Translate. Please try again."],
    ["updater", "Couldn't open Update. Please try again."],
    ["flyout", "Couldn't open that window — please try again."],
  ])("window-open-failed %s", (label, message) => {
    shell.emit("window-open-failed", label);
    expect(store().toasts.at(-1)).toMatchObject({ message, type: "error" });
  });

  it("keep the history in step in the window that loaded it, and only there", async () => {
    const entry = { id: "h2", source_text: "a", translated_text: "b", target_lang: "French", created_at: "2026-02-01T00:00:00.000Z" };
    shell.emit("history-updated", entry);
    expect(store().history).toEqual([]);
    setHistory(shell, [{ id: "h1", source_text: "hi", translated_text: "salut", target_lang: "French", created_at: "2026-01-01T00:00:00.000Z" }]);
    await store().loadHistory();
    shell.emit("history-updated", { ...entry, emittedBy: "main" });
    shell.emit("history-updated", entry);
    expect(store().history.map((h) => h.id)).toEqual(["h2", "h1"]);
    // The shell's stamp of the sending window is not kept in the record.
    expect(store().history[0]).toEqual(previewOf(entry));
    useAppStore.setState({ history: [...store().history, previewOf({ source_text: "old", translated_text: "x", target_lang: "German", created_at: "2025-01-01T00:00:00.000Z" })] });
    shell.emit("history-entry-updated", { created_at: "2025-01-01T00:00:00.000Z", explanation: "why", emittedBy: "history" });
    expect(store().history[2]).toMatchObject({ source_text: "old" });
    expect(isFilled(store().history[2], "explanation")).toBe(true);
    expect(store().history[2]).not.toHaveProperty("emittedBy");
    shell.emit("history-removed", "2025-01-01T00:00:00.000Z");
    shell.emit("history-removed", "h1");
    expect(store().history.map((h) => h.id)).toEqual(["h2"]);
  });

  it("tell a failed save as the native side words it", () => {
    const text = "Your history could not be saved: the disk is full. Pelu saves them as soon as there is room again.";
    shell.emit("settings-save-failed", text);
    expect(store().toasts.at(-1)).toMatchObject({ message: text, type: "error" });
    const folder = "/home/Ann/.config/com.morvanta.pelu";
    const message = `Your settings could not be saved: the folder ${folder} is on a read-only disk.`;
    shell.emit("settings-save-failed", { message, paths: [folder] });
    expect(store().toasts.at(-1)).toMatchObject({ message, type: "error", verbatim: [folder] });
    const count = store().toasts.length;
    shell.emit("settings-save-failed", null);
    shell.emit("settings-save-failed", { paths: [folder] });
    expect(store().toasts.length).toBe(count);
  });

  it("warns about memory pressure", () => {
    shell.emit("system-memory-pressure", null);
    expect(store().toasts.at(-1)).toMatchObject({ message: "Low system memory — close other apps to keep Pelu stable.", type: "warning" });
  });
});

describe("own keys saved in the settings window", () => {
  // The settings window's saves as this window sees them: the credential
  // store and the settings file change, and the events arrive.
  let secrets: Record<string, string>;
  let models: string;
  beforeEach(() => {
    secrets = { byok_api_key_groq: "gsk-1" };
    models = '{"groq":"llama"}';
    shell.handle("get_secure_token", (args: Record<string, unknown>) => secrets[String(args.key)] ?? "");
    shell.handle("get_byok_models", () => models);
    shell.handle("translate_text", JSON.stringify({ translation: "salut" }));
  });
  const keysSaved = (provider: string) => shell.emit(BYOK_KEYS_EVENT, { provider, emittedBy: "settings" });

  it.each([
    [
      "key, model, then the switch",
      { get_byok_enabled: false, get_byok_provider: "" },
      () => {
        secrets.byok_api_key_groq = "gsk-new";
        keysSaved("groq");
        models = '{"groq":"llama-new"}';
        keysSaved("groq");
        shell.emit("byok-provider-update", "groq");
        shell.emit("byok-update", true);
      },
      { byokEnabled: true, byokProvider: "groq", byokApiKey: "gsk-new", byokModel: "llama-new" },
    ],
    [
      "a new key while own keys are on",
      {},
      () => {
        secrets.byok_api_key_groq = "gsk-2";
        keysSaved("groq");
      },
      { byokEnabled: true, byokProvider: "groq", byokApiKey: "gsk-2", byokModel: "llama" },
    ],
    [
      "another provider with its key and model",
      {},
      () => {
        secrets.byok_api_key_mistral = "ms-1";
        keysSaved("mistral");
        models = '{"groq":"llama","mistral":"mistral-small"}';
        keysSaved("mistral");
        shell.emit("byok-provider-update", "mistral");
      },
      { byokEnabled: true, byokProvider: "mistral", byokApiKey: "ms-1", byokModel: "mistral-small" },
    ],
  ])("%s: the next request uses them", async (_name, start, save, expected) => {
    for (const [cmd, value] of Object.entries(start)) shell.handle(cmd, value);
    await store().initSettings();
    save();
    await flush();
    await requestTranslation({ text: "hello" });
    expect(shell.callsOf("translate_text").at(-1)).toMatchObject(expected);
  });

  it("the saving window announces the provider, never the key, and does not read its own save back", async () => {
    await store().initSettings();
    for (const cmd of ["save_secure_token", "save_byok_key_validated", "save_byok_models"]) shell.handle(cmd, null);
    const reads = shell.callsOf("get_secure_token").length;
    await store().setByokApiKey("groq", "gsk-typed");
    await store().setByokModel("groq", "llama-3");
    await flush();
    expect(shell.sent.filter((e) => e.event === BYOK_KEYS_EVENT)).toEqual([
      { event: BYOK_KEYS_EVENT, payload: { provider: "groq" } },
      { event: BYOK_KEYS_EVENT, payload: { provider: "groq" } },
    ]);
    expect(shell.callsOf("get_secure_token").length).toBe(reads);
    expect(store().byokKeys.groq).toBe("gsk-typed");
  });
});

describe("history", () => {
  it("loads no history at start: only the window that shows it reads its previews", async () => {
    await store().initSettings();
    expect(shell.calls.filter((c) => c.cmd.includes("history"))).toEqual([]);
    expect(store().history).toEqual([]);
  });

  it("saves an entry, announces it, and keeps 100 previews where they are shown", async () => {
    shell.handle("add_to_local_history", null);
    setHistory(shell, Array.from({ length: 100 }, (_, i) => ({ id: `o${i}`, source_text: "s", translated_text: "t", target_lang: "x", created_at: "c" })));
    useAppStore.setState({ activeModel: "PRO", translationTone: "casual" });
    await store().saveToHistory("  Hello  ", "Bonjour", "French", [{ word: "hello", definition: "greeting", synonyms: [] }]);
    const saved = shell.callsOf("add_to_local_history")[0].entry as Record<string, unknown>;
    expect(Object.keys(saved)).toEqual(["id", "source_text", "translated_text", "target_lang", "tone", "model", "keywords", "created_at"]);
    expect(saved).toMatchObject({ source_text: "Hello", tone: "casual", model: "PRO" });
    expect(saved.created_at).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(store().history).toHaveLength(100);
    expect(store().history[0]).toEqual(previewOf(saved));
    expect(store().history.at(-1)?.id).toBe("o98");
    expect(shell.sent).toEqual([{ event: "history-updated", payload: saved }]);
    expect(store().isSavingHistory).toBe(false);
    // A window that shows no history keeps none.
    useAppStore.setState({ history: [], historyLoaded: false });
    await store().saveToHistory("Hi", "Salut", "French");
    expect(store().history).toEqual([]);
  });

  it("leaves the list unchanged when saving fails", async () => {
    shell.fail("add_to_local_history", "write error");
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    await store().saveToHistory("a", "b", "French");
    expect(store().history).toEqual([]);
    expect(shell.sent).toEqual([]);
    expect(store().isSavingHistory).toBe(false);
  });

  it("removes and patches by id or by time, reloading the list after a failure", async () => {
    const entries = [
      { id: "a", source_text: "1", translated_text: "1", target_lang: "x", created_at: "t1" },
      { source_text: "2", translated_text: "2", target_lang: "x", created_at: "t2" },
    ];
    setHistory(shell, entries);
    shell.handle("update_local_history_entry", null);
    await store().updateHistoryEntry("t2", { explanation: "e1" });
    await store().updateHistoryEntry("t2", { explanation: "e2" });
    expect(store().history[1]).toEqual(previewOf({ ...entries[1], explanation: "e2" }));

    shell.fail("remove_from_local_history", "locked");
    await store().removeHistoryEntry("a");
    expect(store().toasts[0].message).toBe("Failed to delete entry: locked");
    expect(store().history).toEqual(entries.map(previewOf));
  });

  it("finds a cached translation by text, language and tone, the entry read whole", async () => {
    useAppStore.setState({ translationTone: "natural" });
    const long = "x".repeat(5000);
    setHistory(shell, [
      { id: "1", source_text: "Hello World", translated_text: "a", target_lang: "French", tone: "formal", created_at: "t" },
      { id: "2", source_text: "hello world ", translated_text: "b".repeat(5000), target_lang: "French", created_at: "t" },
      { id: "3", source_text: long, translated_text: "c", target_lang: "French", created_at: "t" },
      { id: "4", source_text: "ÉCOLE", translated_text: "d", target_lang: "French", created_at: "t" },
    ]);
    expect((await store().findInHistory(" HELLO world", "French"))?.translated_text).toBe("b".repeat(5000));
    expect((await store().findInHistory("hello world", "French", "formal"))?.id).toBe("1");
    expect(await store().findInHistory("hello world", "German")).toBeNull();
    expect((await store().findInHistory(long.toUpperCase(), "French"))?.id).toBe("3");
    expect((await store().findInHistory("école", "French"))?.id).toBe("4");
    // Only the entries that may match are read whole.
    expect(shell.callsOf("get_local_history_entry").map((a) => a.entryId)).toEqual(["2", "1", "3", "4"]);
  });
});

describe("update check", () => {
  it("silently opens the updater only when there is an update", async () => {
    shell.handle("open_updater", null);
    shell.handle("plugin:updater|check", null);
    await store().checkForUpdates(true);
    expect(shell.callsOf("open_updater")).toEqual([]);
    shell.handle("plugin:updater|check", { version: "0.9.0", currentVersion: "0.8.9" });
    await store().checkForUpdates(true);
    expect(shell.callsOf("open_updater")).toHaveLength(1);
    shell.fail("plugin:updater|check", "offline");
    await store().checkForUpdates(true);
    expect(store().toasts).toEqual([]);
    expect(store().isCheckingUpdate).toBe(false);
    expect(store().lastUpdateCheck).not.toBeNull();
  });

  it("not silent: opens the updater, and says when that fails", async () => {
    shell.fail("open_updater", "no window");
    await store().checkForUpdates();
    expect(store().toasts[0].message).toBe("Update check failed: no window");
  });
});
