// Reading aloud in the main panel: the hook over the native speech commands
// (one reading at a time, the same button starts and stops it, playback
// events of other generations ignored) and the speaker button.
import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import { localeForLanguage } from "../lib/languages";
import { invoke, listen, type UnlistenFn } from "../shell";
import { useAppStore } from "../store/appStore";
import { SpeakerIcon } from "./icons";

export const SPEAK_ERROR_KINDS = [
  "textEmpty",
  "textTooLong",
  "languageNotAllowed",
  "rateOutOfRange",
  "noVoiceForLanguage",
  "notSupported",
  "synthesisFailed",
] as const;

export interface SpeakError {
  kind: (typeof SPEAK_ERROR_KINDS)[number];
  len?: number;
  lang?: string;
  rate?: number;
  message?: string;
}

/** The structured error of speak_text (an object or its JSON text), or null. */
export function parseSpeakError(error: unknown): SpeakError | null {
  let value = error;
  if (typeof error === "string") {
    try {
      value = JSON.parse(error);
    } catch {
      return null;
    }
  }
  if (value === null || typeof value !== "object") return null;
  const kind = (value as { kind?: unknown }).kind;
  return typeof kind === "string" && (SPEAK_ERROR_KINDS as readonly string[]).includes(kind) ? (value as SpeakError) : null;
}

export const PLAYBACK_FAILED = "Read-aloud playback failed.";
export const noVoiceMessage = (languageName: string) => `No installed voice for ${languageName} — add one from Windows Settings › Speech.`;

export interface Speech {
  speaking: string | null;
  speak(id: string, text: string, languageName: string | null | undefined): Promise<void>;
  stop(): void;
}

export function useSpeech(): Speech {
  const [speaking, setSpeaking] = useState<string | null>(null);
  const reading = useRef<string | null>(null);
  const generation = useRef(0);
  // Each speak and stop takes a new number: only the newest call's reply is adopted.
  const latestCall = useRef(0);

  const clear = useCallback(() => {
    reading.current = null;
    setSpeaking(null);
  }, []);

  useEffect(() => {
    let torn = false;
    const registered: UnlistenFn[] = [];
    const keep = (u: UnlistenFn) => (torn ? u() : registered.push(u));
    listen<number>("tts-ended", (e) => {
      if (e.payload === generation.current) clear();
    })
      .then(keep)
      .catch(() => undefined);
    listen<{ gen?: number; message?: string }>("tts-error", (e) => {
      if (e.payload?.gen === generation.current) {
        clear();
        useAppStore.getState().addToast(PLAYBACK_FAILED, "error");
      }
    })
      .then(keep)
      .catch(() => undefined);
    return () => {
      torn = true;
      registered.splice(0).forEach((u) => u());
    };
  }, [clear]);

  const stop = useCallback(() => {
    latestCall.current++;
    generation.current++;
    clear();
    invoke("stop_speaking").catch(() => undefined);
  }, [clear]);

  const speak = useCallback(
    async (id: string, text: string, languageName: string | null | undefined) => {
      if (reading.current === id) return stop();
      const trimmed = text.trim();
      if (!trimmed) return;
      const lang = localeForLanguage(languageName) ?? "en-US";
      const rate = useAppStore.getState().ttsRate || 1;
      const call = ++latestCall.current;
      reading.current = id;
      setSpeaking(id);
      try {
        const gen = await invoke<number>("speak_text", { text: trimmed, lang, rate });
        if (call === latestCall.current && typeof gen === "number") generation.current = gen;
      } catch (error) {
        if (call !== latestCall.current) return;
        clear();
        const parsed = parseSpeakError(error);
        if (parsed?.kind === "noVoiceForLanguage") {
          useAppStore.getState().addToast(noVoiceMessage(languageName ?? ""), "warning");
        } else if (parsed) {
          console.error("Read aloud failed:", parsed.kind);
        } else {
          console.error("speak_text failed:", error);
        }
      }
    },
    [clear, stop],
  );

  return { speaking, speak, stop };
}

export interface ReadAloudButtonProps {
  active: boolean;
  langName: string;
  onClick: () => void;
  preventDrag?: (e: MouseEvent) => void;
  className?: string;
}

export function ReadAloudButton({ active, langName, onClick, preventDrag, className = "" }: ReadAloudButtonProps) {
  return (
    <button
      type="button"
      aria-label={active ? "Stop reading aloud" : "Read aloud"}
      aria-pressed={active}
      title={active ? "Stop reading" : `Read aloud (${langName})`}
      className={`rounded-md p-1 focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-indigo-400 ${
        active ? "bg-indigo-500/20 text-indigo-300 shadow-[0_0_10px_rgba(99,102,241,0.45)]" : "text-slate-500 hover:text-slate-300"
      } ${className}`}
      onMouseDown={preventDrag}
      onClick={onClick}
    >
      <SpeakerIcon className="h-3 w-3" />
    </button>
  );
}
