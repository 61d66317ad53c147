import { installShellDouble, type ShellDouble } from "../shell/double";
import { installFakeBackend, resetStore, type FakeBackend } from "../test/helpers";
import { useAppStore, type AppState } from "../store/appStore";
import {
  ANSWER_CUT,
  ANSWER_CUT_NOTE,
  CHARACTER_LIMIT,
  INVALID_SCREEN_RESPONSE,
  MALFORMED_INSIGHT,
  MALFORMED_TRANSLATION,
  REQUEST_CANCELLED,
  RETRY_INSTRUCTION,
  lookupRequestFromStore,
  lookupWord,
  requestExplanation,
  requestSuggestions,
  requestTranslation,
  setHostedBackend,
  translateScreenBatch,
} from "./ai";
import { byokFeatureDefaults } from "./byok";

let shell: ShellDouble;
let backend: FakeBackend;

const HOSTED = { supabaseUrl: "https://backend.test", supabaseAnonKey: "anon-key" };

beforeEach(() => {
  resetStore();
  shell = installShellDouble({ label: "main" });
  backend = installFakeBackend();
  setHostedBackend(HOSTED);
});

afterEach(() => {
  shell.uninstall();
  setHostedBackend(null);
});

const setStore = (patch: Partial<AppState>) => useAppStore.setState(patch);

const ownKeys = (features: Record<string, boolean>): Partial<AppState> => ({
  byokEnabled: true,
  byokProvider: "groq",
  byokKeys: { groq: "gsk-1" },
  byokModels: { groq: "llama" },
  byokFeatures: { ...byokFeatureDefaults, ...features },
});

const NO_BYOK = { byokEnabled: null, byokProvider: null, byokApiKey: null, byokModel: null };
const GROQ = { byokEnabled: true, byokProvider: "groq", byokApiKey: "gsk-1", byokModel: "llama" };

describe("argument objects of the AI commands", () => {
  // Each row: store state, then the tone and own-key parts each command must carry.
  const rows: Array<{
    name: string;
    state: Partial<AppState>;
    tone: { tone: string | null; customPrompt: string | null };
    translate: object;
    insight: object;
    suggest: object;
    lookup: object;
  }> = [
    {
      name: "natural tone, own keys off",
      state: { translationTone: "natural", customPrompt: "ignored" },
      tone: { tone: null, customPrompt: null },
      translate: NO_BYOK,
      insight: NO_BYOK,
      suggest: NO_BYOK,
      lookup: NO_BYOK,
    },
    {
      name: "formal tone",
      state: { translationTone: "formal", customPrompt: "ignored" },
      tone: { tone: "formal", customPrompt: null },
      translate: NO_BYOK,
      insight: NO_BYOK,
      suggest: NO_BYOK,
      lookup: NO_BYOK,
    },
    {
      name: "custom tone with a prompt, own key for translation only",
      state: { translationTone: "custom", customPrompt: "like a pirate", ...ownKeys({}) },
      tone: { tone: null, customPrompt: "like a pirate" },
      translate: GROQ,
      insight: NO_BYOK,
      suggest: NO_BYOK,
      lookup: NO_BYOK,
    },
    {
      name: "custom tone without a prompt, own key for every feature",
      state: { translationTone: "custom", customPrompt: "", ...ownKeys({ insight: true, suggest: true, lookup: true }) },
      tone: { tone: null, customPrompt: null },
      translate: GROQ,
      insight: GROQ,
      suggest: GROQ,
      lookup: GROQ,
    },
    {
      name: "own keys on but the provider has no key or model",
      state: { translationTone: "casual", ...ownKeys({ insight: true, lookup: true }), byokKeys: {}, byokModels: {} },
      tone: { tone: "casual", customPrompt: null },
      translate: { byokEnabled: true, byokProvider: "groq", byokApiKey: "", byokModel: "" },
      insight: { byokEnabled: true, byokProvider: "groq", byokApiKey: "", byokModel: "" },
      suggest: NO_BYOK,
      lookup: { byokEnabled: true, byokProvider: "groq", byokApiKey: null, byokModel: null },
    },
  ];

  it.each(rows)("$name", async (row) => {
    setStore({ sourceLang: "German", targetLang: "Japanese", insightLang: "Italian", ...row.state });
    backend.session = { access_token: "tok-1", refresh_token: "r", user: { id: "u1" } };
    shell.handle("translate_text", '{"translation":"x"}');
    shell.handle("explain_text", '{"explanation":"e"}');
    shell.handle("generate_suggestions", "plain");
    shell.handle("lookup_word", "{}");

    await requestTranslation({ text: "hallo" });
    await requestExplanation({ text: "hallo", targetLang: "Korean", hazardContext: "slang" });
    await requestSuggestions({ text: "hallo", targetText: "x", targetLang: "Korean" });
    await lookupWord(await lookupRequestFromStore("  Wort ", "ein Wort"));

    expect(shell.callsOf("translate_text")[0]).toStrictEqual({
      text: "hallo",
      sourceLang: "German",
      targetLang: "Japanese",
      userLang: "Italian",
      sessionToken: "tok-1",
      ...HOSTED,
      characterLimit: CHARACTER_LIMIT,
      ...row.tone,
      ...row.translate,
    });
    expect(shell.callsOf("explain_text")[0]).toStrictEqual({
      text: "hallo",
      targetLang: "Korean",
      sessionToken: "tok-1",
      characterLimit: CHARACTER_LIMIT,
      hazardContext: "slang",
      ...HOSTED,
      insightLang: "Italian",
      ...row.tone,
      ...row.insight,
    });
    expect(shell.callsOf("generate_suggestions")[0]).toStrictEqual({
      text: "hallo",
      targetText: "x",
      targetLang: "Korean",
      sessionToken: "tok-1",
      characterLimit: CHARACTER_LIMIT,
      ...HOSTED,
      insightLang: "Italian",
      ...row.tone,
      ...row.suggest,
    });
    expect(shell.callsOf("lookup_word")[0]).toStrictEqual({
      word: "Wort",
      context: "ein Wort",
      targetLang: "Japanese",
      userLang: "Italian",
      sessionToken: "tok-1",
      ...HOSTED,
      ...row.lookup,
    });
  });

  it("fills empty store languages with their defaults and sends guest without a session", async () => {
    setStore({ sourceLang: "", targetLang: "", insightLang: "" });
    shell.handle("translate_text", '{"translation":"x"}');
    await requestTranslation({ text: "t" });
    expect(shell.callsOf("translate_text")[0]).toMatchObject({
      sourceLang: "Auto",
      targetLang: "French",
      userLang: "English",
      sessionToken: "guest",
    });
    await requestTranslation({ text: "t", targetLang: "Thai" });
    expect(shell.callsOf("translate_text")[1].targetLang).toBe("Thai");
  });

  it("appends the retry instruction after the custom prompt, or sends it alone", async () => {
    shell.handle("translate_text", '{"translation":"x"}');
    setStore({ translationTone: "custom", customPrompt: "short" });
    await requestTranslation({ text: "t", retry: true });
    setStore({ translationTone: "formal" });
    await requestTranslation({ text: "t", retry: true });
    const prompts = shell.callsOf("translate_text").map((a) => a.customPrompt);
    expect(prompts).toEqual([`short\n\n${RETRY_INSTRUCTION}`, RETRY_INSTRUCTION]);
  });

  it("cuts texts to the limit without splitting a character", async () => {
    shell.handle("translate_text", '{"translation":"x"}');
    shell.handle("generate_suggestions", "s");
    const emojiAtEdge = "a".repeat(CHARACTER_LIMIT - 1) + "😀tail";
    await requestTranslation({ text: emojiAtEdge });
    await requestSuggestions({ text: emojiAtEdge, targetText: emojiAtEdge, targetLang: "French" });
    const sent = [shell.callsOf("translate_text")[0].text, shell.callsOf("generate_suggestions")[0].text, shell.callsOf("generate_suggestions")[0].targetText];
    for (const text of sent) {
      expect(text).toBe("a".repeat(CHARACTER_LIMIT - 1));
    }
  });
});

describe("reading the answers", () => {
  it("accepts a translation answer with an object as its last member and refuses one without text", async () => {
    shell.handle("translate_text", '{"translation":"x","meta":{"a":1}}');
    expect(await requestTranslation({ text: "t" })).toEqual({ translation: "x", meta: { a: 1 } });
    for (const bad of ['{"translation":"  "}', "no json", '{"translation":5}']) {
      shell.handle("translate_text", bad);
      await expect(requestTranslation({ text: "t" })).rejects.toThrow(MALFORMED_TRANSLATION);
    }
  });

  it("says that an answer cut for its length was cut, not that it was malformed", async () => {
    const cut = '{"translation":"' + "x".repeat(1000) + ANSWER_CUT_NOTE;
    shell.handle("translate_text", cut);
    await expect(requestTranslation({ text: "t" })).rejects.toThrow(ANSWER_CUT);
    shell.handle("explain_text", '{"explanation":"' + "y".repeat(1000) + ANSWER_CUT_NOTE);
    await expect(requestExplanation({ text: "t", targetLang: "en" })).rejects.toThrow(ANSWER_CUT);
    // A whole answer that merely quotes the note is read as usual.
    shell.handle("translate_text", JSON.stringify({ translation: "a" + ANSWER_CUT_NOTE }));
    expect((await requestTranslation({ text: "t" })).translation).toBe("a" + ANSWER_CUT_NOTE);
  });

  it("passes the command's error text on as the error's message", async () => {
    shell.fail("translate_text", "Rate limit reached. Please try again in a moment.");
    await expect(requestTranslation({ text: "t" })).rejects.toThrow("Rate limit reached. Please try again in a moment.");
  });

  it("repeats a failed or malformed explanation once and passes the second failure on", async () => {
    const answers = ["not json", '{"explanation":"**ok**","keywords":[{"word":"w","definition":"d","synonyms":[]}]}'];
    shell.handle("explain_text", () => answers.shift());
    expect(await requestExplanation({ text: "t", targetLang: "French" })).toEqual({
      explanation: "**ok**",
      keywords: [{ word: "w", definition: "d", synonyms: [] }],
    });

    shell.handle("explain_text", '{"explanation":""}');
    await expect(requestExplanation({ text: "t", targetLang: "French" })).rejects.toThrow(MALFORMED_INSIGHT);
    expect(shell.callsOf("explain_text")).toHaveLength(4);

    shell.handle("explain_text", '{"explanation":"e"}');
    expect((await requestExplanation({ text: "t", targetLang: "French" })).keywords).toEqual([]);
  });

  it("repeats failed suggestions once and formats the answer", async () => {
    let n = 0;
    shell.handle("generate_suggestions", () => {
      if (n++ === 0) throw "Network error. Check your connection and try again.";
      return '{"suggestions":[{"phrase":"Salut","register":"casual","meaning":"hi"}]}';
    });
    expect(await requestSuggestions({ text: "t", targetText: "x", targetLang: "French" })).toBe("### Salut\n*casual*\n\nhi");
    shell.fail("generate_suggestions", "boom");
    await expect(requestSuggestions({ text: "t", targetText: "x", targetLang: "French" })).rejects.toThrow("boom");
    expect(shell.callsOf("generate_suggestions")).toHaveLength(4);
  });
});

describe("cancelling a request", () => {
  it("names a request with a signal, cancels it natively when the signal aborts, and sends no retry after", async () => {
    const held: Array<(v: unknown) => void> = [];
    shell.handle("explain_text", () => new Promise((_resolve, reject) => held.push(() => reject(REQUEST_CANCELLED))));
    shell.handle("cancel_ai_request", (args: Record<string, unknown>) => held.shift()?.(args));
    const controller = new AbortController();
    const running = requestExplanation({ text: "Hi", targetLang: "French" }, controller.signal);
    await vi.waitFor(() => expect(held).toHaveLength(1));
    const [sent] = shell.callsOf("explain_text");
    expect(sent.requestId).toEqual(expect.any(String));
    controller.abort();
    await expect(running).rejects.toThrow(REQUEST_CANCELLED);
    // The one retry of an explanation is not sent once its signal has aborted.
    expect(shell.callsOf("explain_text")).toHaveLength(1);
    expect(shell.callsOf("cancel_ai_request")).toEqual([{ requestId: sent.requestId }]);

    // A request that has ended is not cancelled when its signal aborts later; one without a signal has no name.
    shell.handle("translate_text", JSON.stringify({ translation: "Salut" }));
    const later = new AbortController();
    await requestTranslation({ text: "Hi" }, later.signal);
    later.abort();
    await requestTranslation({ text: "Hi" });
    expect(shell.callsOf("cancel_ai_request")).toHaveLength(1);
    const [named, unnamed] = shell.callsOf("translate_text");
    expect(named.requestId).not.toBe(sent.requestId);
    expect(unnamed).not.toHaveProperty("requestId");
  });
});

describe("translateScreenBatch", () => {
  const segments = [
    { id: "1", text: "one" },
    { id: "2", text: "two" },
    { id: "3", text: "three" },
  ];
  const answer = (pairs: Array<[unknown, string]>) => JSON.stringify({ translations: pairs.map(([id, translation]) => ({ id, translation })) });

  it("sends the segments as id-text pairs with the caller's languages", async () => {
    backend.session = { access_token: "tok", refresh_token: "r", user: { id: "u" } };
    shell.handle("translate_screen_batch", answer([[1, "un"], ["2", "deux"], ["3", "trois"]]));
    const map = await translateScreenBatch(segments, "French");
    expect([...map]).toEqual([["1", "un"], ["2", "deux"], ["3", "trois"]]);
    expect(shell.callsOf("translate_screen_batch")).toStrictEqual([
      {
        segments: [["1", "one"], ["2", "two"], ["3", "three"]],
        targetLang: "French",
        sourceLang: "Auto",
        tone: null,
        customPrompt: null,
        sessionToken: "tok",
        ...HOSTED,
      },
    ]);
  });

  it("asks again for missing ids and merges, keeping the first answers", async () => {
    const replies = [answer([["1", "un"]]), answer([["2", "deux"], ["1", "UN"]])];
    shell.handle("translate_screen_batch", () => replies.shift());
    const map = await translateScreenBatch(segments, "French", "English", "formal", null);
    expect([...map]).toEqual([["1", "UN"], ["2", "deux"], ["3", null]]);
    expect(shell.callsOf("translate_screen_batch")).toHaveLength(2);
    expect(shell.callsOf("translate_screen_batch")[1]).toMatchObject({ sourceLang: "English", tone: "formal" });
  });

  it("keeps the first map when the second request fails", async () => {
    let n = 0;
    shell.handle("translate_screen_batch", () => {
      if (n++ === 0) return answer([["1", "un"]]);
      throw "boom";
    });
    expect([...(await translateScreenBatch(segments, "French"))]).toEqual([["1", "un"], ["2", null], ["3", null]]);
  });

  it("takes the second answer as it is after a failed first one, and fails after two failures", async () => {
    const replies: Array<() => string> = [
      () => "no object",
      () => answer([["2", "deux"]]),
    ];
    shell.handle("translate_screen_batch", () => replies.shift()!());
    expect([...(await translateScreenBatch(segments, "French"))]).toEqual([["1", null], ["2", "deux"], ["3", null]]);
    expect(shell.callsOf("translate_screen_batch")).toHaveLength(2);

    shell.handle("translate_screen_batch", '{"translations":"nope"}');
    await expect(translateScreenBatch(segments, "French")).rejects.toThrow(
      "Translation failed: " + INVALID_SCREEN_RESPONSE,
    );
    shell.fail("translate_screen_batch", "HTTP 503 from upstream");
    await expect(translateScreenBatch(segments, "French")).rejects.toThrow(
      "Translation failed: The service is temporarily unavailable. Please try again shortly.",
    );
  });
});
