// The state and event machinery of the screen-translate overlay, apart from
// its drawing: the capture choice, the segments the screen-translation
// service sends, the 120 ms batching of arrivals, translation runs one batch
// after the other, the scan generation that makes every answer of an older
// scan or target harmless, and the 30 s watch for a scan that never starts.
import { createStore, type StoreApi } from "zustand/vanilla";
import { invoke } from "../../shell";
import { CHARACTER_LIMIT, translateScreenBatch, type ScreenTranslations } from "../../lib/ai";
import { errorText } from "../../lib/errors";
import { useAppStore } from "../../store/appStore";
import { isTranslatableText, splitIntoBatches, type Rect } from "./screenTranslate";
import type { Selection } from "./SelectionOverlay";

export const FLUSH_DELAY_MS = 120;
export const SCAN_WATCH_MS = 30_000;
export const SCAN_STALLED = "Scan didn't complete — hit Retry, or Escape to quit.";
export const OCR_FAILED = "OCR failed to start.";
export const DEFAULT_TARGET = "French";

export type OverlayScreen = "choice" | "selecting" | "running";

/** A recognised segment as the service sends it, with its id and, once translated, its translation. */
export interface OverlaySegment {
  id: string;
  text: string;
  bbox: Rect;
  lineHeight: number;
  confidence?: number;
  bg?: string | null;
  source?: string;
  translation?: string;
}

export interface OverlayState {
  screen: OverlayScreen;
  targetLang: string;
  scaleFactor: number;
  captureImage: string | null;
  captureRect: Rect | null;
  pending: OverlaySegment[];
  translated: OverlaySegment[];
  received: number;
  sourceError: string | null;
  translationError: string | null;
  scanFinished: boolean;
  zone: Selection | null;
  started: boolean;
}

export interface SegmentsPayload {
  segments?: Array<Omit<OverlaySegment, "id" | "translation">> | null;
  tileIndex?: number | string;
  totalTiles?: number;
  done?: boolean;
  error?: string | null;
}

export interface StartPayload {
  scale_factor?: number;
  background_image?: string | null;
  capture_rect?: Rect | null;
}

export type BatchTranslator = typeof translateScreenBatch;

const initialState = (): OverlayState => ({
  screen: "choice",
  targetLang: DEFAULT_TARGET,
  scaleFactor: 1,
  captureImage: null,
  captureRect: null,
  pending: [],
  translated: [],
  received: 0,
  sourceError: null,
  translationError: null,
  scanFinished: false,
  zone: null,
  started: false,
});

/** Tone and custom prompt of a run, from the user's saved settings. */
export function runTone(translationTone: string, customPrompt: string): { tone: string | null; customPrompt: string | null } {
  return {
    tone: translationTone && translationTone !== "natural" && translationTone !== "custom" ? translationTone : null,
    customPrompt: translationTone === "custom" && customPrompt ? customPrompt : null,
  };
}

export class OverlayController {
  readonly store: StoreApi<OverlayState>;
  private generation = 0;
  private queue: OverlaySegment[] = [];
  private flushTimer: ReturnType<typeof setTimeout> | null = null;
  private watchTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly translate: BatchTranslator = translateScreenBatch) {
    this.store = createStore<OverlayState>()(initialState);
  }

  get state(): OverlayState {
    return this.store.getState();
  }
  get scanGeneration(): number {
    return this.generation;
  }
  private set(partial: Partial<OverlayState> | ((s: OverlayState) => Partial<OverlayState>)) {
    this.store.setState(partial);
  }

  /** Starts the page's 30 s watch for a scan that never begins. */
  startWatch(): void {
    if (this.watchTimer) return;
    this.watchTimer = setTimeout(() => {
      if (!this.state.started) this.set({ sourceError: SCAN_STALLED, scanFinished: true });
    }, SCAN_WATCH_MS);
  }

  private restartWatch(): void {
    if (this.watchTimer) clearTimeout(this.watchTimer);
    this.watchTimer = null;
    this.set({ started: false });
    this.startWatch();
  }

  dispose(): void {
    this.cancelFlush();
    if (this.watchTimer) clearTimeout(this.watchTimer);
    this.watchTimer = null;
    this.generation++;
  }

  private cancelFlush(): void {
    if (this.flushTimer) clearTimeout(this.flushTimer);
    this.flushTimer = null;
  }

  private resetScan(): void {
    this.generation++;
    this.queue = [];
    this.cancelFlush();
  }

  // ---- events

  /** A new opening of the overlay (its page is kept between them): the choice, as on a fresh page. */
  choiceStart(): void {
    invoke("clear_shortcuts").catch(() => undefined);
    this.resetScan();
    this.restartWatch();
    this.set({
      ...initialState(),
      scaleFactor: this.state.scaleFactor,
    });
  }

  scanStart(p: StartPayload | null | undefined): void {
    this.set({ started: true, screen: "running" });
    invoke("clear_shortcuts").catch(() => undefined);
    this.resetScan();
    const scale = typeof p?.scale_factor === "number" && p.scale_factor > 0 ? p.scale_factor : this.state.scaleFactor;
    this.set({
      pending: [],
      translated: [],
      received: 0,
      sourceError: null,
      translationError: null,
      scanFinished: false,
      scaleFactor: scale,
      captureImage: p?.background_image ?? null,
      captureRect: p?.capture_rect ?? null,
    });
  }

  segments(p: SegmentsPayload | null | undefined): void {
    this.set({ started: true });
    if (typeof p?.error === "string" && p.error !== "") {
      this.set(p.done ? { sourceError: p.error, scanFinished: true } : { sourceError: p.error });
      return;
    }
    const list = Array.isArray(p?.segments) ? p.segments : [];
    this.set((s) => ({ sourceError: null, received: s.received + list.length }));
    const tile = p?.tileIndex ?? 0;
    const kept = list
      .map((seg, i) => ({ ...seg, id: `${tile}-${i}` }) as OverlaySegment)
      .filter((seg) => isTranslatableText(seg.text ?? ""));
    if (kept.length) {
      this.set((s) => ({ pending: [...s.pending, ...kept] }));
      this.queue.push(...kept);
      this.cancelFlush();
      this.flushTimer = setTimeout(() => this.flush(), FLUSH_DELAY_MS);
    }
    if (p?.done) {
      this.flush();
      this.set({ scanFinished: true });
    }
  }

  sourceError(p: { message?: string | null } | null | undefined): void {
    this.set({ sourceError: p?.message || OCR_FAILED, scanFinished: true });
  }

  /** A failed capture command. */
  captureFailed(error: unknown): void {
    this.set({ sourceError: errorText(error) || OCR_FAILED, scanFinished: true });
  }

  // ---- translation

  flush(): void {
    this.cancelFlush();
    const taken = this.queue;
    this.queue = [];
    if (taken.length) void this.run(taken);
  }

  async run(segments: OverlaySegment[]): Promise<void> {
    const generation = this.generation;
    const target = this.state.targetLang;
    const saved = useAppStore.getState();
    const { tone, customPrompt } = runTone(saved.translationTone, saved.customPrompt);
    for (const batch of splitIntoBatches(segments, CHARACTER_LIMIT)) {
      let result: ScreenTranslations;
      try {
        result = await this.translate(
          batch.map((s) => ({ id: s.id, text: s.text })),
          target,
          "Auto",
          tone,
          customPrompt,
        );
      } catch (error) {
        if (generation !== this.generation) return;
        const ids = new Set(batch.map((s) => s.id));
        this.set((s) => ({ translationError: errorText(error), pending: s.pending.filter((p) => !ids.has(p.id)) }));
        continue;
      }
      if (generation !== this.generation) return;
      this.apply(batch, result);
    }
  }

  private apply(batch: OverlaySegment[], result: ScreenTranslations): void {
    const kept: OverlaySegment[] = [];
    for (const seg of batch) {
      const value = result.get(seg.id);
      if (typeof value !== "string") continue;
      const text = value.trim();
      if (!text || text.toLowerCase() === (seg.text ?? "").trim().toLowerCase()) continue;
      kept.push({ ...seg, translation: text });
    }
    const ids = new Set(batch.map((s) => s.id));
    this.set((s) => ({ pending: s.pending.filter((p) => !ids.has(p.id)), translated: [...s.translated, ...kept] }));
  }

  setTarget(lang: string): void {
    this.resetScan();
    const all = [...this.state.pending, ...this.state.translated].map(({ translation: _old, ...seg }) => seg as OverlaySegment);
    this.set({ targetLang: lang, translated: [], pending: all, translationError: null });
    if (all.length) void this.run(all);
  }

  // ---- the user's choices

  chooseZone(): void {
    this.set({ screen: "selecting" });
  }

  cancelZone(): void {
    this.set({ screen: "choice" });
  }

  captureZone(zone: Selection): Promise<void> {
    this.set({ zone, screen: "running" });
    return invoke("process_screen_translate_zone", { x: zone.x, y: zone.y, width: zone.width, height: zone.height }).then(
      () => undefined,
      (error) => this.captureFailed(error),
    );
  }

  captureWhole(): Promise<void> {
    this.set({ zone: null, screen: "running" });
    return invoke("process_screen_translate").then(
      () => undefined,
      (error) => this.captureFailed(error),
    );
  }

  retry(): Promise<void> {
    this.cancelFlush();
    const zone = this.state.zone;
    const capture = zone
      ? invoke("process_screen_translate_zone", { x: zone.x, y: zone.y, width: zone.width, height: zone.height })
      : invoke("process_screen_translate");
    return capture.then(
      () => undefined,
      (error) => this.captureFailed(error),
    );
  }

  /** Puts the overlay away; what it showed is dropped once its window is gone. */
  async quit(): Promise<void> {
    this.cancelFlush();
    await useAppStore.getState().enableShortcuts();
    await invoke("close_window").catch(() => undefined);
    this.resetScan();
    if (this.watchTimer) clearTimeout(this.watchTimer);
    this.watchTimer = null;
    this.set({ ...initialState(), scaleFactor: this.state.scaleFactor });
  }
}
