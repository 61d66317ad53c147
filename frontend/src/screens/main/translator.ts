// The main panel's translator: the state and flows behind the panel (translate
// with the history cache, the detected-language switch, the identical-output
// retry, explanations, suggestions, word lookups, cancel and the stale-result
// guard) and the native events that bring text into the panel. Only the main
// panel calls useTranslator; it reaches the AI commands only through lib/ai.
import { useEffect, useRef, useState, type RefObject } from "react";
import { createStore, useStore, type StoreApi } from "zustand";
import {
  CHARACTER_LIMIT,
  hasAiCredentials,
  lookupRequestFromStore,
  lookupWord,
  requestExplanation,
  requestSuggestions,
  requestTranslation,
  type TranslationAnswer,
} from "../../lib/ai";
import { parseLookupResult, stripAcrossLanguages, type LookupData, type LookupEntry } from "../../lib/aiAnswers";
import { classifyError, errorText, redactSecrets, supportHint } from "../../lib/errors";
import type { HistoryEntry, Keyword } from "../../lib/historyEntry";
import { detectLanguageCollision } from "../../lib/languages";
import { listen, type UnlistenFn } from "../../shell";
import { useAppStore } from "../../store/appStore";

export const INSIGHT_TITLE = "Kalm Insight";
export const SUGGESTIONS_TITLE = "Kalm Suggestions";
export const LIMIT_MESSAGE = `Character limit exceeded (${CHARACTER_LIMIT} max).`;
export const CONFIG_MESSAGE = "Configuration Error: Supabase credentials not found.";
export const IDENTICAL_WARNING = "Translation looks identical to the input — check the source language.";
export const NO_TEXT_FOUND = "Kalm Vision: No text found.";
export const PULSE_MS = 1000;
export const GHOST_FOCUS_DELAY_MS = 10;

export type HazardLevel = "safe" | "low" | "medium" | "high" | (string & {});
export type LoadingType = "translate" | "explain" | "suggest";

export interface TranslatorState {
  inputText: string;
  translation: string;
  keywords: Keyword[];
  hazardLevel: HazardLevel;
  hazardReason: string | null;
  outputHighlights: Record<string, LookupData>;
  detectedSourceLang: string | null;
  insightText: string;
  insightTitle: string;
  showInsight: boolean;
  isLoading: boolean;
  loadingType: LoadingType;
  isFromCache: boolean;
  isPulsing: boolean;
  error: string | null;
  characterLimit: number;
  /** Whether the shown translation belongs to the current input (suggestions pair the two). */
  translationMatchesInput: boolean;
}

export interface TranslatorActions {
  setInputText(text: string): void;
  setTranslation(text: string): void;
  setKeywords(keywords: Keyword[]): void;
  setHazardLevel(level: HazardLevel): void;
  setInsightText(text: string): void;
  setInsightTitle(title: string): void;
  setShowInsight(show: boolean): void;
  setIsLoading(loading: boolean): void;
  setError(error: string | null): void;
  setDetectedSourceLang(lang: string | null): void;
  handleTranslate(text: string, targetOverride?: string, force?: boolean, skipCache?: boolean, skipCollision?: boolean): Promise<void>;
  cancelTranslation(): void;
  handleExplain(): Promise<void>;
  handleSuggestions(): Promise<void>;
  lookupSelection(word: string, context: string): Promise<void>;
  clearSecondaryInsights(): void;
  clearOutput(): void;
  /** A text brought in from outside (selection or snip): replaces the input and translates it at once. */
  translateIncoming(text: string): void;
  /** Registers the native event listeners; resolves to their removal. */
  listenToEvents(refs: { mainRef: RefObject<HTMLElement | null>; textareaRef: RefObject<HTMLTextAreaElement | null> }): () => void;
}

export type Translator = TranslatorState & TranslatorActions;

interface CancelSnapshot {
  translation: string;
  isFromCache: boolean;
  outputHighlights: Record<string, LookupData>;
  detectedSourceLang: string | null;
  /** The trimmed input the snapshot's translation was made for. */
  input: string;
}

const EMPTY_SNAPSHOT: CancelSnapshot = { translation: "", isFromCache: false, outputHighlights: {}, detectedSourceLang: null, input: "" };

/** The output with nothing shown (the start, and after clearOutput). */
const EMPTY_OUTPUT = {
  translation: "",
  keywords: [] as Keyword[],
  hazardLevel: "safe" as HazardLevel,
  hazardReason: null as string | null,
  outputHighlights: {} as Record<string, LookupData>,
  detectedSourceLang: null as string | null,
  isFromCache: false,
  error: null as string | null,
};

interface TranslateOptions {
  targetOverride?: string;
  force?: boolean;
  skipCache?: boolean;
  skipCollision?: boolean;
  /** Starts even while another request runs, with the empty output as the cancel snapshot. */
  supersede?: boolean;
}

const app = () => useAppStore.getState();
const logError = (label: string, error: unknown) => console.error(label, redactSecrets(errorText(error)));
const nonBlankText = (v: unknown): v is string => typeof v === "string" && v.trim() !== "";
const sameText = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

/** The translator's state and flows, outside React (useTranslator binds it to a component). */
export function createTranslator(): StoreApi<Translator> {
  return createStore<Translator>()((set, get) => {
    // The stale-result guard and the internal memory of the flows.
    let generation = 0;
    // The requests of the current generation: aborted (and so ended natively) when it passes.
    let inFlight = new AbortController();
    let cancelSnapshot: CancelSnapshot | null = null;
    let cachedExplanation = "";
    let cachedSuggestions = "";
    let lastInput = "";
    let lastTarget = "";
    let translatedInput = "";
    const lookupCache = new Map<string, LookupEntry[]>();
    let pulseTimer: ReturnType<typeof setTimeout> | null = null;

    const isCurrent = (gen: number) => gen === generation;
    /** A new generation; the requests of the last one are cancelled. */
    const nextGeneration = () => {
      inFlight.abort();
      inFlight = new AbortController();
      return { gen: ++generation, signal: inFlight.signal };
    };

    const setInput = (inputText: string) => set({ inputText, translationMatchesInput: translatedInput !== "" && inputText.trim() === translatedInput });
    const setTranslated = (text: string) => {
      translatedInput = text;
      set({ translationMatchesInput: text !== "" && get().inputText.trim() === text });
    };

    /** The checks every request makes before it goes out; an error message, or null. */
    const requestRefusal = (text: string): string | null => {
      if (text.length > CHARACTER_LIMIT) return LIMIT_MESSAGE;
      if (!hasAiCredentials(app())) return CONFIG_MESSAGE;
      return null;
    };

    const patchHistoryInsight = async (text: string, target: string, patch: Partial<HistoryEntry>) => {
      const store = app();
      const entry = await store.findInHistory(text, target, store.translationTone);
      if (!entry) return;
      const key = entry.id || entry.created_at;
      if (key) await app().updateHistoryEntry(key, patch);
    };

    const closeDrawer = () => set({ showInsight: false });

    /** One explanation or suggestions request in the drawer, under the stale-result guard. */
    async function runInsight<T>(
      loadingType: LoadingType,
      insightTitle: string,
      errorLabel: string,
      request: (signal: AbortSignal) => Promise<T>,
      apply: (result: T) => void,
    ): Promise<void> {
      const { gen, signal } = nextGeneration();
      set({ loadingType, insightTitle, isLoading: true, error: null, showInsight: true });
      try {
        const result = await request(signal);
        if (isCurrent(gen)) apply(result);
      } catch (error) {
        if (isCurrent(gen)) {
          logError(errorLabel, error);
          set({ error: classifyError(error).message, showInsight: false });
        }
      } finally {
        if (isCurrent(gen)) set({ isLoading: false });
      }
    }

    async function translate(text: string, options: TranslateOptions = {}): Promise<void> {
      const { targetOverride, skipCache = false, skipCollision = false, supersede = false } = options;
      const force = options.force || supersede;
      if (!text || !text.trim()) return;
      // A new translation takes over from one that is loading (its answer is
      // then dropped); an explanation or suggestions request still holds.
      const translating = get().isLoading && get().loadingType === "translate";
      if (get().isLoading && !force && !translating) return;
      const target = targetOverride || app().targetLang || "French";
      const { gen, signal } = nextGeneration();
      const trimmed = text.trim();

      if (!options.force) {
        const s = get();
        // Taking over keeps what a cancel brings back: the output before the first request.
        if (supersede) cancelSnapshot = { ...EMPTY_SNAPSHOT };
        else if (!(translating && cancelSnapshot))
          cancelSnapshot = {
            translation: s.translation,
            isFromCache: s.isFromCache,
            outputHighlights: s.outputHighlights,
            detectedSourceLang: s.detectedSourceLang,
            input: translatedInput,
          };
        set({ translation: "", isFromCache: false, outputHighlights: {}, detectedSourceLang: null, error: null });
        setTranslated("");
        get().clearSecondaryInsights();
      }

      if (!skipCache) {
        const store = app();
        const entry = await store.findInHistory(trimmed, target, store.translationTone);
        if (!isCurrent(gen)) return;
        if (entry && nonBlankText(entry.translated_text) && !entry.translated_text.trim().startsWith("{")) {
          lastInput = trimmed;
          lastTarget = target;
          set({
            translation: entry.translated_text,
            keywords: Array.isArray(entry.keywords) ? entry.keywords : [],
            hazardLevel: "safe",
            hazardReason: null,
            isFromCache: true,
            isLoading: false,
          });
          setTranslated(trimmed);
          console.log("Kalm History: Match found in local cache.");
          return;
        }
      }

      const refusal = requestRefusal(text);
      if (refusal) {
        // No request goes out; a superseded request no longer holds the loading state either.
        set({ error: refusal, isLoading: false });
        return;
      }

      set({ loadingType: "translate", isLoading: true, error: null });
      try {
        let answer: TranslationAnswer = await requestTranslation({ text, targetLang: target }, signal);
        if (!isCurrent(gen)) return;

        const detected = nonBlankText(answer.detected_source_lang) ? answer.detected_source_lang.trim() : null;
        set({ detectedSourceLang: detected });

        if (!skipCollision && detected) {
          const store = app();
          const collision = detectLanguageCollision(detected, store.sourceLang || "Auto", target, store.recentTargetLangs);
          if (collision.hasCollision) {
            if (collision.newSourceLang) await app().setSourceLang(collision.newSourceLang);
            await app().setTargetLang(collision.newTargetLang);
            app().addToast(`Input is ${detected} — switched to ${detected} → ${collision.newTargetLang}.`, "info");
            if (!isCurrent(gen)) return;
            void translate(text, { targetOverride: collision.newTargetLang, force: true, skipCollision: true });
            return;
          }
        }

        if (sameText(answer.translation, text)) {
          try {
            const second = await requestTranslation({ text, targetLang: target, retry: true }, signal);
            if (!isCurrent(gen)) return;
            answer = second;
            if (sameText(second.translation, text)) app().addToast(IDENTICAL_WARNING, "warning");
          } catch {
            if (!isCurrent(gen)) return;
            app().addToast(IDENTICAL_WARNING, "warning");
          }
        }

        const keywords = Array.isArray(answer.keywords) ? answer.keywords : [];
        lastInput = trimmed;
        lastTarget = target;
        cancelSnapshot = null;
        set({
          translation: answer.translation,
          hazardLevel: nonBlankText(answer.hazard_level) ? answer.hazard_level : "safe",
          hazardReason: typeof answer.hazard_reason === "string" ? answer.hazard_reason : null,
          keywords,
        });
        setTranslated(trimmed);
        void app().saveToHistory(trimmed, answer.translation, target, keywords, app().translationTone);
      } catch (error) {
        if (isCurrent(gen)) {
          logError("Translate error:", error);
          set({ error: classifyError(error).message });
        }
      } finally {
        if (isCurrent(gen)) set({ isLoading: false });
      }
    }

    return {
      inputText: "",
      ...EMPTY_OUTPUT,
      insightText: "",
      insightTitle: "",
      showInsight: false,
      isLoading: false,
      loadingType: "translate",
      isPulsing: false,
      characterLimit: CHARACTER_LIMIT,
      translationMatchesInput: false,

      setInputText: setInput,
      setTranslation: (translation) => set({ translation }),
      setKeywords: (keywords) => set({ keywords }),
      setHazardLevel: (hazardLevel) => set({ hazardLevel }),
      setInsightText: (insightText) => set({ insightText }),
      setInsightTitle: (insightTitle) => set({ insightTitle }),
      setShowInsight: (showInsight) => set({ showInsight }),
      setIsLoading: (isLoading) => set({ isLoading }),
      setError: (error) => set({ error }),
      setDetectedSourceLang: (detectedSourceLang) => set({ detectedSourceLang }),

      handleTranslate: (text, targetOverride, force = false, skipCache = false, skipCollision = false) =>
        translate(text, { targetOverride, force, skipCache, skipCollision }),

      translateIncoming(text) {
        setInput(text);
        void translate(text, { supersede: true });
      },

      cancelTranslation() {
        nextGeneration();
        const { loadingType } = get();
        if (loadingType === "translate" && cancelSnapshot) {
          const snap = cancelSnapshot;
          cancelSnapshot = null;
          set({
            translation: snap.translation,
            isFromCache: snap.isFromCache,
            outputHighlights: snap.outputHighlights,
            detectedSourceLang: snap.detectedSourceLang,
          });
          setTranslated(snap.input);
        }
        if (loadingType !== "translate") closeDrawer();
        set({ isLoading: false });
        app().addToast(loadingType === "translate" ? "Translation cancelled." : "Insight cancelled.", "info");
      },

      async handleExplain() {
        const s = get();
        if (s.showInsight && s.insightTitle === INSIGHT_TITLE) return closeDrawer();
        const target = app().targetLang;
        if (cachedExplanation && s.inputText === lastInput && target === lastTarget) {
          set({ insightTitle: INSIGHT_TITLE, insightText: cachedExplanation, showInsight: true });
          return;
        }
        const text = s.inputText.trim();
        if (!text || s.isLoading) return;
        const refusal = requestRefusal(text);
        if (refusal) return set({ error: refusal });

        await runInsight(
          "explain",
          INSIGHT_TITLE,
          "Explain error:",
          (signal) => requestExplanation({ text, targetLang: target, hazardContext: get().hazardReason }, signal),
          (result) => {
            cachedExplanation = result.explanation;
            lastInput = text;
            lastTarget = target;
            set({ insightText: result.explanation, keywords: result.keywords });
            void patchHistoryInsight(text, target, { explanation: result.explanation });
          },
        );
      },

      async handleSuggestions() {
        const s = get();
        if (s.showInsight && s.insightTitle === SUGGESTIONS_TITLE) return closeDrawer();
        const target = app().targetLang;
        if (!s.translation) return;
        if (cachedSuggestions && s.inputText === lastInput && target === lastTarget) {
          set({ insightTitle: SUGGESTIONS_TITLE, insightText: stripAcrossLanguages(cachedSuggestions), showInsight: true });
          return;
        }
        if (s.isLoading) return;
        // Suggestions pair the input with its translation: an edited input has none yet.
        if (s.inputText.trim() !== translatedInput) return;
        const refusal = requestRefusal(s.inputText);
        if (refusal) return set({ error: refusal });

        const input = s.inputText;
        await runInsight(
          "suggest",
          SUGGESTIONS_TITLE,
          "Suggestions error:",
          (signal) => requestSuggestions({ text: input, targetText: s.translation, targetLang: target }, signal),
          (markdown) => {
            cachedSuggestions = markdown;
            lastInput = input;
            lastTarget = target;
            set({ insightText: markdown });
            void patchHistoryInsight(input, target, { suggestions: markdown });
          },
        );
      },

      async lookupSelection(word, context) {
        const w = word.trim();
        if (!w) return;
        const gen = generation;
        const target = app().targetLang || "French";
        const key = `${w.toLowerCase()}|${target}`;
        const merge = (list: LookupEntry[]) => {
          const next = { ...get().outputHighlights };
          for (const entry of list) next[entry.phrase.toLowerCase()] = entry.data;
          set({ outputHighlights: next });
        };
        const cached = lookupCache.get(key);
        if (cached) return merge(cached);
        if (!hasAiCredentials(app())) return app().addToast(CONFIG_MESSAGE, "error");
        try {
          const answer = await lookupWord(await lookupRequestFromStore(w, context));
          const list = parseLookupResult(answer, w);
          if (!isCurrent(gen)) return;
          if (list.length === 0) return app().addToast("No insight found.", "error");
          lookupCache.set(key, list);
          merge(list);
        } catch (error) {
          logError("Lookup error:", error);
          const classified = classifyError(error);
          app().addToast(classified.message + (classified.showSupportCta ? supportHint : ""), "error");
        }
      },

      clearSecondaryInsights() {
        cachedExplanation = "";
        cachedSuggestions = "";
        set({ insightText: "", showInsight: false });
      },

      clearOutput() {
        lastInput = "";
        lastTarget = "";
        cancelSnapshot = null;
        set({ ...EMPTY_OUTPUT });
        setTranslated("");
        get().clearSecondaryInsights();
      },

      listenToEvents({ mainRef, textareaRef }) {
        let torn = false;
        const registered: UnlistenFn[] = [];
        let focusTimer: ReturnType<typeof setTimeout> | null = null;
        const handlers: Array<[string, (payload: unknown) => void]> = [
          [
            "ghost-shown",
            (payload) => {
              set({ error: null });
              if (typeof payload === "string" && payload.trim() !== "") get().translateIncoming(payload.trim());
              mainRef.current?.focus();
              if (focusTimer) clearTimeout(focusTimer);
              focusTimer = setTimeout(() => {
                const ta = textareaRef.current;
                ta?.focus();
                ta?.select();
              }, GHOST_FOCUS_DELAY_MS);
            },
          ],
          [
            "snipe-start",
            () => {
              set({ error: null, translation: "", detectedSourceLang: null });
              setInput("");
            },
          ],
          [
            "ocr-result",
            (payload) => {
              const full = (payload as { full_text?: unknown } | null)?.full_text;
              const text = typeof full === "string" ? full : "";
              if (text !== "" && !text.startsWith("OCR Error")) get().translateIncoming(text);
              else set({ error: text || NO_TEXT_FOUND });
            },
          ],
          [
            "kalm-pulse",
            () => {
              set({ isPulsing: true });
              if (pulseTimer) clearTimeout(pulseTimer);
              pulseTimer = setTimeout(() => set({ isPulsing: false }), PULSE_MS);
            },
          ],
        ];
        for (const [event, handler] of handlers) {
          listen(event, (e) => handler(e.payload))
            .then((unlisten) => (torn ? unlisten() : registered.push(unlisten)))
            .catch((error) => logError(`Could not listen to ${event}:`, error));
        }
        return () => {
          torn = true;
          if (focusTimer) clearTimeout(focusTimer);
          registered.splice(0).forEach((u) => u());
        };
      },
    };
  });
}

export interface UseTranslator extends Translator {
  textareaRef: RefObject<HTMLTextAreaElement | null>;
  mainRef: RefObject<HTMLElement | null>;
}

/**
 * The translator of the main panel. The native events are listened to only in
 * the window labelled "main" (`listenInWindow`).
 */
export function useTranslator(listenInWindow: boolean): UseTranslator {
  const [store] = useState(createTranslator);
  const state = useStore(store);
  const textareaRef = useRef<HTMLTextAreaElement | null>(null);
  const mainRef = useRef<HTMLElement | null>(null);
  useEffect(() => {
    if (!listenInWindow) return;
    return store.getState().listenToEvents({ mainRef, textareaRef });
  }, [store, listenInWindow]);
  return { ...state, textareaRef, mainRef };
}
