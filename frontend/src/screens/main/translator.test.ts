import { RETRY_INSTRUCTION, setHostedBackend } from "../../lib/ai";
import { installShellDouble, type ShellDouble } from "../../shell/double";
import { useAppStore } from "../../store/appStore";
import type { HistoryEntry } from "../../lib/historyEntry";
import { flush, installFakeBackend, resetStore, setHistory, historyCommands } from "../../test/helpers";
import {
  CONFIG_MESSAGE,
  IDENTICAL_WARNING,
  INSIGHT_TITLE,
  LIMIT_MESSAGE,
  NO_TEXT_FOUND,
  SUGGESTIONS_TITLE,
  createTranslator,
  type Translator,
} from "./translator";

let shell: ShellDouble;
let saved: HistoryEntry[];
let t: ReturnType<typeof createTranslator>;
const s = (): Translator => t.getState();
const app = () => useAppStore.getState();
const toasts = () => app().toasts.map((x) => x.message);

/** Answers of a command that the test releases one by one. */
function pending(cmd: string) {
  const waiting: Array<{ resolve: (v: unknown) => void; reject: (e: unknown) => void; args: Record<string, unknown> }> = [];
  shell.handle(cmd, (args: Record<string, unknown>) => new Promise((resolve, reject) => waiting.push({ resolve, reject, args })));
  return waiting;
}

const answer = (fields: Record<string, unknown>) => JSON.stringify(fields);

beforeEach(() => {
  resetStore();
  shell = installShellDouble({
    label: "main",
    commands: {
      add_to_local_history: null,
      update_local_history_entry: null,
      save_source_lang: null,
      save_last_source_lang: null,
      save_target_lang: null,
    },
  });
  saved = historyCommands(shell);
  installFakeBackend();
  setHostedBackend({ supabaseUrl: "https://backend.test", supabaseAnonKey: "anon" });
  useAppStore.setState({ sourceLang: "Auto", targetLang: "French", translationTone: "natural" });
  t = createTranslator();
});

afterEach(() => {
  shell.uninstall();
  setHostedBackend(null);
  vi.useRealTimers();
});

describe("handleTranslate", () => {
  it("shows the answer with its hazard and keywords and stores it in the history", async () => {
    const kw = [{ word: "chat", definition: "cat", synonyms: ["minou"] }];
    shell.handle("translate_text", answer({ translation: "le chat", detected_source_lang: " English ", hazard_level: "medium", hazard_reason: "idiom", keywords: kw }));
    s().setInputText("the cat");
    await s().handleTranslate("the cat ");
    expect(s()).toMatchObject({
      translation: "le chat",
      detectedSourceLang: "English",
      hazardLevel: "medium",
      hazardReason: "idiom",
      keywords: kw,
      isLoading: false,
      error: null,
      translationMatchesInput: true,
    });
    await flush();
    expect(shell.callsOf("add_to_local_history")[0].entry).toMatchObject({ source_text: "the cat", translated_text: "le chat", target_lang: "French", tone: "natural" });
  });

  it("takes the history cache before the limit and configuration checks", async () => {
    setHostedBackend({ supabaseUrl: "", supabaseAnonKey: "" });
    const long = "x".repeat(50001);
    setHistory(shell, [
        { id: "1", source_text: "Hello", translated_text: "Bonjour", target_lang: "French", tone: "natural", created_at: "a", keywords: [] },
        { id: "2", source_text: long, translated_text: "long", target_lang: "French", created_at: "b" },
        { id: "3", source_text: "raw", translated_text: ' {"translation":"x"}', target_lang: "French", created_at: "c" },
      ]);
    await s().handleTranslate("  hello ");
    expect(s()).toMatchObject({ translation: "Bonjour", isFromCache: true });
    await s().handleTranslate(long);
    expect(s()).toMatchObject({ translation: "long", isFromCache: true, error: null });
    // A stored raw answer is not reused: the checks run and refuse without a key.
    await s().handleTranslate("raw");
    expect(s()).toMatchObject({ translation: "", error: CONFIG_MESSAGE });
    expect(shell.callsOf("translate_text")).toEqual([]);

    setHostedBackend({ supabaseUrl: "u", supabaseAnonKey: "k" });
    await s().handleTranslate("x".repeat(50001) + "y");
    expect(s().error).toBe(LIMIT_MESSAGE);
    expect(shell.callsOf("translate_text")).toEqual([]);
  });

  it("sends a text of exactly the limit, and skipCache asks the AI again", async () => {
    shell.handle("translate_text", answer({ translation: "ok" }));
    await s().handleTranslate("x".repeat(50000));
    expect(shell.callsOf("translate_text")).toHaveLength(1);
    setHistory(shell, [{ id: "1", source_text: "Hello", translated_text: "Bonjour", target_lang: "French", created_at: "a" }]);
    await s().handleTranslate("Hello", undefined, false, true);
    expect(shell.callsOf("translate_text")).toHaveLength(2);
    expect(s().isFromCache).toBe(false);
  });

  it("raises the generation before any await: a superseded answer is dropped", async () => {
    const waiting = pending("translate_text");
    const first = s().handleTranslate("one");
    await flush();
    const second = s().handleTranslate("two", undefined, true);
    await flush();
    waiting[1].resolve(answer({ translation: "deux" }));
    await second;
    waiting[0].resolve(answer({ translation: "un" }));
    await first;
    expect(s()).toMatchObject({ translation: "deux", isLoading: false });
  });

  it("switches languages once when the input is already in the target language", async () => {
    useAppStore.setState({ sourceLang: "Auto", targetLang: "French", recentTargetLangs: ["French", "English", "Spanish"] });
    shell.handle("translate_text", (args: Record<string, unknown>) =>
      answer({ translation: args.targetLang === "English" ? "Hello" : "Bonjour", detected_source_lang: "French" }),
    );
    await s().handleTranslate("Bonjour");
    await flush(10);
    const calls = shell.callsOf("translate_text");
    expect(calls.map((c) => c.targetLang)).toEqual(["French", "English"]);
    expect(app()).toMatchObject({ sourceLang: "Auto", targetLang: "English" });
    expect(shell.callsOf("save_source_lang")).toEqual([]);
    expect(toasts()).toContain("Input is French — switched to French → English.");
    expect(s()).toMatchObject({ translation: "Hello", isLoading: false });
  });

  it("sets the detected language as source when a fixed source differs", async () => {
    useAppStore.setState({ sourceLang: "English", targetLang: "French", recentTargetLangs: ["French", "German"] });
    let n = 0;
    shell.handle("translate_text", () => answer({ translation: n++ === 0 ? "Bonjour" : "Hallo", detected_source_lang: "French" }));
    await s().handleTranslate("Bonjour");
    await flush(10);
    expect(app()).toMatchObject({ sourceLang: "French", targetLang: "German" });
    expect(shell.callsOf("translate_text")[1]).toMatchObject({ sourceLang: "French", targetLang: "German" });
  });

  it("asks once more with the retry instruction when the answer equals the input", async () => {
    shell.handle("translate_text", answer({ translation: " HELLO " }));
    await s().handleTranslate("hello");
    const calls = shell.callsOf("translate_text");
    expect(calls).toHaveLength(2);
    expect(calls[1].customPrompt).toBe(RETRY_INSTRUCTION);
    expect(toasts()).toEqual([IDENTICAL_WARNING]);
    expect(s().translation).toBe(" HELLO ");
    await flush();
    expect(shell.callsOf("add_to_local_history")).toHaveLength(1);
  });

  it("keeps the first answer with a warning when the retry fails, and takes a good second answer silently", async () => {
    let n = 0;
    shell.handle("translate_text", () => {
      if (n++ === 0) return answer({ translation: "hello" });
      throw "boom";
    });
    await s().handleTranslate("hello");
    expect(s()).toMatchObject({ translation: "hello", error: null });
    expect(toasts()).toEqual([IDENTICAL_WARNING]);

    const replies = [answer({ translation: "hello" }), answer({ translation: "salut" })];
    shell.handle("translate_text", () => replies.shift());
    await s().handleTranslate("hello", undefined, false, true);
    expect(s().translation).toBe("salut");
    expect(toasts()).toEqual([IDENTICAL_WARNING]);
  });

  it("shows the classified message of a failure", async () => {
    shell.handle("translate_text", "not json");
    await s().handleTranslate("hello");
    expect(s()).toMatchObject({ error: "Translation failed: the AI returned a malformed response. Please try again.", isLoading: false, translation: "" });
    shell.fail("translate_text", "upstream said 429");
    await s().handleTranslate("hello");
    expect(s().error).toBe("Rate limit reached. Please try again in a moment.");
  });
});

describe("cancelTranslation", () => {
  it("brings back the previous output and drops the late answer", async () => {
    shell.handle("translate_text", answer({ translation: "un" }));
    await s().handleTranslate("one");
    const waiting = pending("translate_text");
    const running = s().handleTranslate("two");
    await flush();
    expect(s()).toMatchObject({ translation: "", isLoading: true });
    s().cancelTranslation();
    expect(s()).toMatchObject({ translation: "un", isLoading: false });
    expect(toasts()).toContain("Translation cancelled.");
    waiting[0].resolve(answer({ translation: "deux" }));
    await running;
    expect(s().translation).toBe("un");
  });

  it("a translation that takes over from a loading one keeps the output a cancel brings back", async () => {
    shell.handle("translate_text", answer({ translation: "un" }));
    await s().handleTranslate("one");
    const waiting = pending("translate_text");
    const second = s().handleTranslate("two");
    await flush();
    const third = s().handleTranslate("three");
    await flush();
    expect(waiting.map((w) => w.args.text)).toEqual(["two", "three"]);
    expect(s()).toMatchObject({ translation: "", isLoading: true });
    // The request taken over from ends natively; the answered one needs no cancel.
    const cancelled = () => shell.callsOf("cancel_ai_request").map((c) => c.requestId);
    const [two, three] = waiting.map((w) => w.args.requestId);
    expect(two).toEqual(expect.any(String));
    expect(three).not.toBe(two);
    expect(cancelled()).toEqual([two]);
    s().cancelTranslation();
    expect(cancelled()).toEqual([two, three]);
    expect(s()).toMatchObject({ translation: "un", isLoading: false, translationMatchesInput: false });
    waiting[0].resolve(answer({ translation: "deux" }));
    waiting[1].resolve(answer({ translation: "trois" }));
    await Promise.all([second, third]);
    expect(s().translation).toBe("un");
    // An explanation that loads still holds a new translation back.
    s().setInputText("one");
    const explaining = pending("explain_text");
    const explain = s().handleExplain();
    await flush();
    await s().handleTranslate("four");
    expect(waiting).toHaveLength(2);
    explaining[0].resolve(answer({ explanation: "why" }));
    await explain;
    expect(s()).toMatchObject({ insightText: "why", isLoading: false });
  });

  it("closes the drawer when an explanation is cancelled", async () => {
    s().setInputText("hello");
    const waiting = pending("explain_text");
    const running = s().handleExplain();
    await flush();
    expect(s()).toMatchObject({ showInsight: true, insightTitle: INSIGHT_TITLE, loadingType: "explain" });
    s().cancelTranslation();
    expect(s()).toMatchObject({ showInsight: false, isLoading: false });
    expect(toasts()).toContain("Insight cancelled.");
    waiting[0].resolve(answer({ explanation: "late" }));
    await running;
    expect(s().insightText).toBe("");
  });

  it("leaves the output empty after cancelling a translation brought in from outside", async () => {
    shell.handle("translate_text", answer({ translation: "un" }));
    await s().handleTranslate("one");
    pending("translate_text");
    s().translateIncoming("selected text");
    await flush();
    s().cancelTranslation();
    expect(s()).toMatchObject({ translation: "", inputText: "selected text" });
  });
});

describe("explanations and suggestions", () => {
  beforeEach(async () => {
    shell.handle("translate_text", answer({ translation: "le chat", hazard_reason: "none" }));
    s().setInputText("the cat");
    await s().handleTranslate("the cat");
    await flush();
  });

  it("explains, caches the explanation and patches the history entry", async () => {
    shell.handle("explain_text", answer({ explanation: "**cat**", keywords: [{ word: "cat", definition: "d", synonyms: [] }] }));
    await s().handleExplain();
    expect(shell.callsOf("explain_text")[0]).toMatchObject({ text: "the cat", targetLang: "French", hazardContext: "none" });
    expect(s()).toMatchObject({ insightText: "**cat**", showInsight: true, isLoading: false });
    expect(s().keywords[0].word).toBe("cat");
    await flush();
    const entryId = saved[0].id;
    expect(shell.callsOf("update_local_history_entry")).toEqual([{ entryId, patch: { explanation: "**cat**" } }]);

    await s().handleExplain(); // closes
    expect(s().showInsight).toBe(false);
    await s().handleExplain(); // reopens from the cache
    expect(s()).toMatchObject({ showInsight: true, insightText: "**cat**" });
    expect(shell.callsOf("explain_text")).toHaveLength(1);
  });

  it("closes the drawer and shows the error when explaining fails twice", async () => {
    shell.fail("explain_text", "offline");
    await s().handleExplain();
    expect(shell.callsOf("explain_text")).toHaveLength(2);
    expect(s()).toMatchObject({ showInsight: false, error: "Network error. Check your connection and try again.", translation: "le chat" });
  });

  it("asks for suggestions of the translated input and patches its entry", async () => {
    shell.handle("generate_suggestions", answer({ suggestions: [{ phrase: "le minou" }] }));
    await s().handleSuggestions();
    expect(shell.callsOf("generate_suggestions")[0]).toMatchObject({ text: "the cat", targetText: "le chat" });
    expect(s()).toMatchObject({ insightTitle: SUGGESTIONS_TITLE, insightText: "### le minou", showInsight: true });
    await flush();
    expect(shell.callsOf("update_local_history_entry")[0].patch).toEqual({ suggestions: "### le minou" });
  });

  it("does not pair an edited input with the old translation", async () => {
    shell.handle("generate_suggestions", answer({ suggestions: [{ phrase: "x" }] }));
    s().setInputText("the dog");
    expect(s().translationMatchesInput).toBe(false);
    await s().handleSuggestions();
    expect(shell.callsOf("generate_suggestions")).toEqual([]);
    expect(shell.callsOf("update_local_history_entry")).toEqual([]);
    s().setInputText("the cat ");
    expect(s().translationMatchesInput).toBe(true);
    await s().handleSuggestions();
    expect(shell.callsOf("generate_suggestions")).toHaveLength(1);
  });

  it("does not pair them after an explanation of the edited input either", async () => {
    shell.handle("explain_text", answer({ explanation: "dog" }));
    shell.handle("generate_suggestions", answer({ suggestions: [{ phrase: "x" }] }));
    s().setInputText("the dog");
    await s().handleExplain();
    await s().handleSuggestions();
    expect(shell.callsOf("generate_suggestions")).toEqual([]);
  });
});

describe("lookupSelection", () => {
  beforeEach(async () => {
    shell.handle("translate_text", answer({ translation: "le chat noir" }));
    await s().handleTranslate("the black cat");
  });

  it("merges the phrases of the answer and asks once per word and target", async () => {
    shell.handle("lookup_word", answer({ groups: [{ phrase: "Chat", meaning: "cat" }, { phrase: "noir", translation: "black" }] }));
    await s().lookupSelection(" chat ", "le chat noir");
    await s().lookupSelection("CHAT", "le chat noir");
    expect(shell.callsOf("lookup_word")).toHaveLength(1);
    expect(shell.callsOf("lookup_word")[0]).toMatchObject({ word: "chat", context: "le chat noir", targetLang: "French" });
    expect(Object.keys(s().outputHighlights)).toEqual(["chat", "noir"]);
  });

  it("drops an answer that arrives after a new translation started", async () => {
    const waiting = pending("lookup_word");
    const running = s().lookupSelection("chat", "ctx");
    await flush();
    shell.handle("translate_text", answer({ translation: "autre" }));
    await s().handleTranslate("other");
    waiting[0].resolve(answer({ meaning: "cat" }));
    await running;
    expect(s().outputHighlights).toEqual({});
  });

  it("reports an empty result and a failure as toasts", async () => {
    shell.handle("lookup_word", "nothing");
    await s().lookupSelection("chat", "ctx");
    shell.fail("lookup_word", "offline");
    await s().lookupSelection("noir", "ctx");
    expect(toasts()).toEqual(["No insight found.", "Network error. Check your connection and try again. If it persists, contact us via Settings → Support."]);
    expect(s().error).toBeNull();
  });
});

describe("native events", () => {
  const refs = () => {
    const main = document.createElement("main");
    main.tabIndex = 0;
    const ta = document.createElement("textarea");
    document.body.append(main, ta);
    return { mainRef: { current: main }, textareaRef: { current: ta } };
  };

  it("translates a summoned selection at once, even while a translation runs", async () => {
    const r = refs();
    const stop = s().listenToEvents(r);
    await flush();
    const waiting = pending("translate_text");
    void s().handleTranslate("first");
    await flush();
    shell.emit("ghost-shown", "  picked text ");
    expect(document.activeElement).toBe(r.mainRef.current);
    expect(s().inputText).toBe("picked text");
    await vi.waitFor(() => expect(shell.callsOf("translate_text").map((c) => c.text)).toEqual(["first", "picked text"]));
    waiting[1].resolve(answer({ translation: "texte choisi" }));
    waiting[0].resolve(answer({ translation: "premier" }));
    await vi.waitFor(() => expect(s().isLoading).toBe(false));
    await flush();
    expect(s().translation).toBe("texte choisi");
    await vi.waitFor(() => expect(document.activeElement).toBe(r.textareaRef.current));
    stop();
    expect(shell.listeners("ghost-shown")).toBe(0);
  });

  it("handles a null selection, the snip start, the recognised text and the clipboard pulse", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const stop = s().listenToEvents(refs());
    await vi.runOnlyPendingTimersAsync();
    shell.handle("translate_text", answer({ translation: "traduit" }));

    s().setInputText("kept");
    shell.emit("ghost-shown", null);
    expect(s().inputText).toBe("kept");
    expect(shell.callsOf("translate_text")).toEqual([]);

    shell.emit("snipe-start", null);
    expect(s()).toMatchObject({ inputText: "", translation: "", detectedSourceLang: null });

    shell.emit("ocr-result", { full_text: "OCR Error: no engine", segments: [] });
    expect(s().error).toBe("OCR Error: no engine");
    shell.emit("ocr-result", { full_text: "", segments: [] });
    expect(s().error).toBe(NO_TEXT_FOUND);
    expect(shell.callsOf("translate_text")).toEqual([]);
    shell.emit("ocr-result", { full_text: "seen text", segments: [] });
    await vi.runOnlyPendingTimersAsync();
    expect(s()).toMatchObject({ inputText: "seen text", translation: "traduit", error: null });

    shell.emit("kalm-pulse", null);
    expect(s().isPulsing).toBe(true);
    await vi.advanceTimersByTimeAsync(999);
    expect(s().isPulsing).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(s().isPulsing).toBe(false);
    stop();
  });

  it("undoes a registration that completes after tear-down", async () => {
    const stop = s().listenToEvents(refs());
    stop();
    await flush();
    for (const e of ["ghost-shown", "snipe-start", "ocr-result", "kalm-pulse"]) expect(shell.listeners(e)).toBe(0);
  });
});

it("clearOutput empties the output and the drawer", async () => {
  shell.handle("translate_text", answer({ translation: "x", hazard_level: "high", hazard_reason: "r" }));
  await s().handleTranslate("y");
  s().setShowInsight(true);
  s().clearOutput();
  expect(s()).toMatchObject({ translation: "", hazardLevel: "safe", hazardReason: null, showInsight: false, insightText: "", translationMatchesInput: false });
});
