// The front end's road to the AI commands: the argument objects of
// translate_text, explain_text, generate_suggestions, lookup_word and
// translate_screen_batch built from the store, the calls with their retries,
// and the shaping of the answers. The main panel's translator, the history
// window and the screen-translate overlay call these functions; nothing here
// keeps state.
import { invoke } from "../shell";
import { useAppStore, type AppState } from "../store/appStore";
import { parseAiJson } from "./aiJson";
import { formatSuggestions } from "./aiAnswers";
import { getSessionToken } from "./backend";
import { BACKEND_ANON_KEY, BACKEND_URL } from "./config";
import { classifyError, errorText } from "./errors";
import type { Keyword } from "./historyEntry";
import { cutText } from "./text";

export { getSessionToken } from "./backend";
export { parseAiJson } from "./aiJson";

/** The most characters (UTF-16 units) of a text sent to the AI. */
export const CHARACTER_LIMIT = 50000;

export const TRANSLATION_TONES = ["literal", "natural", "casual", "formal", "learner", "custom"] as const;
export type TranslationTone = (typeof TRANSLATION_TONES)[number];

export const RETRY_INSTRUCTION =
  "IMPORTANT: your previous translation attempt returned the input text unchanged. This is invalid — you MUST produce a genuine translation into the target language, not a copy of the input.";

export const MALFORMED_TRANSLATION = "Translation failed: the AI returned a malformed response. Please try again.";
export const MALFORMED_INSIGHT = "Translation failed: the AI returned a malformed insight. Please try again.";
/** The program cuts an answer far longer than any real one and ends it with this note (src/ai/reply_limits.h). */
export const ANSWER_CUT_NOTE = " … [answer cut: it was longer than any real answer]";
export const ANSWER_CUT = "Translation failed: the AI's answer was far longer than any real answer and was cut. Please try again.";

/** The error for an answer that could not be read: a cut one says so. */
function unreadable(raw: string, malformed: string): Error {
  return new Error(raw.endsWith(ANSWER_CUT_NOTE) ? ANSWER_CUT : malformed);
}
export const INVALID_SCREEN_RESPONSE = "invalid response from the translation service.";

export type AiFeature = "translation" | "insight" | "suggest" | "lookup";

/** The store fields this layer reads. */
export type AiState = Pick<
  AppState,
  | "sourceLang"
  | "targetLang"
  | "insightLang"
  | "translationTone"
  | "customPrompt"
  | "byokEnabled"
  | "byokProvider"
  | "byokKeys"
  | "byokModels"
  | "byokFeatures"
>;

/** The hosted backend's base URL and anonymous key, as every AI command receives them. */
export interface HostedBackend {
  supabaseUrl: string;
  supabaseAnonKey: string;
}

let backendOverride: HostedBackend | null = null;

/** The build settings of the hosted backend (or a test's replacement). */
export function hostedBackend(): HostedBackend {
  return backendOverride ?? { supabaseUrl: BACKEND_URL, supabaseAnonKey: BACKEND_ANON_KEY };
}

/** Replaces the hosted backend's settings (tests and page checks); null restores the build's. */
export function setHostedBackend(next: HostedBackend | null): void {
  backendOverride = next;
}

export interface ToneArgs {
  tone: string | null;
  customPrompt: string | null;
}

/** The tone and custom prompt of a request: "natural" and "custom" send no tone, "custom" sends the prompt. */
export function toneArgs(state: Pick<AiState, "translationTone" | "customPrompt">, toneOverride?: string | null): ToneArgs {
  const inForce = toneOverride || state.translationTone;
  return {
    tone: inForce === "natural" || inForce === "custom" ? null : inForce || null,
    customPrompt: inForce === "custom" && state.customPrompt ? state.customPrompt : null,
  };
}

export interface ByokArgs {
  byokEnabled: boolean | null;
  byokProvider: string | null;
  byokApiKey: string | null;
  byokModel: string | null;
}

/** The own-key options of a feature: set when own keys are on and the feature uses them, else all null. */
export function byokOptions(state: AiState, feature: AiFeature): ByokArgs {
  if (!state.byokEnabled || state.byokFeatures?.[feature] !== true) {
    return { byokEnabled: null, byokProvider: null, byokApiKey: null, byokModel: null };
  }
  const provider = state.byokProvider;
  return {
    byokEnabled: true,
    byokProvider: provider,
    byokApiKey: state.byokKeys?.[provider] ?? "",
    byokModel: state.byokModels?.[provider] ?? "",
  };
}

/** The common part of the explanation and suggestion arguments. */
export function buildByokArgs(feature: AiFeature, state: AiState, toneOverride?: string | null) {
  const { supabaseUrl, supabaseAnonKey } = hostedBackend();
  return {
    supabaseUrl,
    supabaseAnonKey,
    insightLang: state.insightLang,
    ...toneArgs(state, toneOverride),
    ...byokOptions(state, feature),
  };
}

/** Whether a request can go out at all: through an own key, or with the hosted backend's key. */
export function hasAiCredentials(state: Pick<AiState, "byokEnabled">): boolean {
  return state.byokEnabled || hostedBackend().supabaseAnonKey !== "";
}

const storeState = (): AiState => useAppStore.getState();

/** The command's answer as text (the bridge hands back the JSON string). */
const answerText = (reply: unknown) => (typeof reply === "string" ? reply : JSON.stringify(reply ?? null));

/** A failure as an error value carrying its text. */
const asError = (error: unknown) => (error instanceof Error ? error : new Error(errorText(error)));

/** The failure of a request cancelled natively, as the command answers it. */
export const REQUEST_CANCELLED = "Request cancelled.";

/** The ids of this page's named requests, unlike those of any other page. */
const requestIdPrefix = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
let requestCount = 0;

/**
 * Invokes an AI command. With a `signal` the request is named ("requestId"):
 * when the signal aborts while it runs, cancel_ai_request ends it natively,
 * so that a request the page has dropped leaves nothing running.
 */
async function call(cmd: string, args: Record<string, unknown>, signal?: AbortSignal): Promise<string> {
  // A request dropped before it went out (its retry, say) is not sent.
  if (signal?.aborted) throw new Error(REQUEST_CANCELLED);
  const requestId = signal ? `${requestIdPrefix}-${++requestCount}` : undefined;
  const cancel = () => void invoke("cancel_ai_request", { requestId }).catch(() => undefined);
  signal?.addEventListener("abort", cancel, { once: true });
  try {
    return answerText(await invoke(cmd, requestId ? { ...args, requestId } : args));
  } catch (error) {
    throw asError(error);
  } finally {
    signal?.removeEventListener("abort", cancel);
  }
}

/** Runs `attempt`; once more when it fails, passing the second failure on. */
async function twice<T>(attempt: () => Promise<T>): Promise<T> {
  try {
    return await attempt();
  } catch {
    return attempt();
  }
}

// ---- translate_text

export interface TranslationRequest {
  text: string;
  /** The request's target language (the caller's override or the store's). */
  targetLang?: string;
  /** The identical-output retry: the retry instruction is appended to the custom prompt. */
  retry?: boolean;
}

/** The arguments of translate_text. */
export async function buildTranslateArgs(request: TranslationRequest, state: AiState = storeState()) {
  const { supabaseUrl, supabaseAnonKey } = hostedBackend();
  const tone = toneArgs(state);
  const customPrompt = request.retry ? (tone.customPrompt ? `${tone.customPrompt}\n\n${RETRY_INSTRUCTION}` : RETRY_INSTRUCTION) : tone.customPrompt;
  return {
    text: cutText(request.text, CHARACTER_LIMIT),
    sourceLang: state.sourceLang || "Auto",
    targetLang: request.targetLang || state.targetLang || "French",
    userLang: state.insightLang || "English",
    sessionToken: await getSessionToken(),
    supabaseUrl,
    supabaseAnonKey,
    characterLimit: CHARACTER_LIMIT,
    tone: tone.tone,
    customPrompt,
    ...byokOptions(state, "translation"),
  };
}

/** A translation answer as the page reads it. */
export interface TranslationAnswer {
  translation: string;
  detected_source_lang?: unknown;
  hazard_level?: unknown;
  hazard_reason?: unknown;
  keywords?: Keyword[];
  [key: string]: unknown;
}

/**
 * Invokes translate_text and reads its answer; a missing translation is a malformed answer. When `signal`
 * aborts, the native request ends.
 */
export async function requestTranslation(request: TranslationRequest, signal?: AbortSignal): Promise<TranslationAnswer> {
  const raw = await call("translate_text", await buildTranslateArgs(request), signal);
  const answer = parseAiJson(raw);
  if (!answer || typeof answer.translation !== "string" || answer.translation.trim() === "") {
    throw unreadable(raw, MALFORMED_TRANSLATION);
  }
  return answer as TranslationAnswer;
}

// ---- explain_text and generate_suggestions

export interface ExplanationRequest {
  text: string;
  targetLang: string;
  hazardContext?: string | null;
  tone?: string | null;
}

export interface Explanation {
  explanation: string;
  keywords: Keyword[];
}

export async function buildExplainArgs(request: ExplanationRequest, state: AiState = storeState()) {
  return {
    text: cutText(request.text, CHARACTER_LIMIT),
    targetLang: request.targetLang,
    sessionToken: await getSessionToken(),
    characterLimit: CHARACTER_LIMIT,
    hazardContext: request.hazardContext ?? null,
    ...buildByokArgs("insight", state, request.tone),
  };
}

/** An explanation of the text (Markdown) with its keywords; one retry. When `signal` aborts, the native request ends. */
export function requestExplanation(request: ExplanationRequest, signal?: AbortSignal): Promise<Explanation> {
  return twice(async () => {
    const raw = await call("explain_text", await buildExplainArgs(request), signal);
    const answer = parseAiJson(raw);
    if (!answer || typeof answer.explanation !== "string" || answer.explanation.trim() === "") {
      throw unreadable(raw, MALFORMED_INSIGHT);
    }
    return { explanation: answer.explanation, keywords: Array.isArray(answer.keywords) ? (answer.keywords as Keyword[]) : [] };
  });
}

export interface SuggestionsRequest {
  text: string;
  targetText: string;
  targetLang: string;
  tone?: string | null;
}

export async function buildSuggestionsArgs(request: SuggestionsRequest, state: AiState = storeState()) {
  return {
    text: cutText(request.text, CHARACTER_LIMIT),
    targetText: cutText(request.targetText, CHARACTER_LIMIT),
    targetLang: request.targetLang,
    sessionToken: await getSessionToken(),
    characterLimit: CHARACTER_LIMIT,
    ...buildByokArgs("suggest", state, request.tone),
  };
}

/** Alternative phrasings as Markdown (formatSuggestions); one retry. When `signal` aborts, the native request ends. */
export function requestSuggestions(request: SuggestionsRequest, signal?: AbortSignal): Promise<string> {
  return twice(async () => formatSuggestions(await call("generate_suggestions", await buildSuggestionsArgs(request), signal)));
}

// ---- lookup_word

export interface LookupRequest extends ByokArgs {
  word: string;
  context: string;
  targetLang: string;
  userLang: string;
  sessionToken: string;
}

const orNull = <T>(value: T | null | undefined | "") => (value === undefined || value === null || value === "" ? null : value);

/** The arguments of lookup_word: the backend settings added, empty own-key values as null. */
export function buildLookupArgs(request: LookupRequest) {
  const { supabaseUrl, supabaseAnonKey } = hostedBackend();
  return {
    word: request.word.trim(),
    context: request.context,
    targetLang: request.targetLang,
    userLang: request.userLang,
    sessionToken: request.sessionToken,
    supabaseUrl,
    supabaseAnonKey,
    byokEnabled: orNull(request.byokEnabled),
    byokProvider: orNull(request.byokProvider),
    byokApiKey: orNull(request.byokApiKey),
    byokModel: orNull(request.byokModel),
  };
}

/** The answer text of lookup_word. */
export function lookupWord(request: LookupRequest): Promise<string> {
  return call("lookup_word", buildLookupArgs(request));
}

/** A lookup request for `word` in `context` from the store's languages and own-key options. */
export async function lookupRequestFromStore(word: string, context: string, state: AiState = storeState()): Promise<LookupRequest> {
  return {
    word: word.trim(),
    context,
    targetLang: state.targetLang || "French",
    userLang: state.insightLang || "English",
    sessionToken: await getSessionToken(),
    ...byokOptions(state, "lookup"),
  };
}

// ---- translate_screen_batch

export interface ScreenSegment {
  id: string;
  text: string;
}

/** Segment id to its translation, or null when the answer has none for it. */
export type ScreenTranslations = Map<string, string | null>;

export async function buildScreenBatchArgs(
  segments: readonly ScreenSegment[],
  targetLang: string,
  sourceLang = "Auto",
  tone?: string | null,
  customPrompt?: string | null,
) {
  const { supabaseUrl, supabaseAnonKey } = hostedBackend();
  return {
    segments: segments.map((s) => [s.id, s.text]),
    targetLang,
    sourceLang: sourceLang || "Auto",
    tone: tone ?? null,
    customPrompt: customPrompt ?? null,
    sessionToken: await getSessionToken(),
    supabaseUrl,
    supabaseAnonKey,
  };
}

/**
 * Translates one batch of screen segments. A failed request is repeated once;
 * an answer that misses some segments is asked once more and merged.
 */
export async function translateScreenBatch(
  segments: readonly ScreenSegment[],
  targetLang: string,
  sourceLang = "Auto",
  tone?: string | null,
  customPrompt?: string | null,
): Promise<ScreenTranslations> {
  const attempt = async (): Promise<ScreenTranslations> => {
    const answer = parseAiJson(
      await call("translate_screen_batch", await buildScreenBatchArgs(segments, targetLang, sourceLang, tone, customPrompt)),
    );
    const list = answer?.translations;
    if (!Array.isArray(list)) throw new Error(INVALID_SCREEN_RESPONSE);
    const map: ScreenTranslations = new Map();
    for (const segment of segments) {
      const found = list.find((t) => t !== null && typeof t === "object" && String((t as Record<string, unknown>).id) === segment.id) as
        | Record<string, unknown>
        | undefined;
      map.set(segment.id, typeof found?.translation === "string" ? found.translation : null);
    }
    return map;
  };

  let first: ScreenTranslations;
  try {
    first = await attempt();
  } catch {
    try {
      return await attempt();
    } catch (error) {
      throw new Error("Translation failed: " + classifyError(error).message);
    }
  }
  if (segments.every((s) => first.get(s.id) !== null)) return first;
  try {
    const second = await attempt();
    const merged: ScreenTranslations = new Map();
    for (const s of segments) merged.set(s.id, second.get(s.id) ?? first.get(s.id) ?? null);
    return merged;
  } catch {
    return first;
  }
}
