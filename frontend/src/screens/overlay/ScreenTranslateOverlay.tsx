// The screen of the window "screen-translate": the capture choice (zone,
// whole screen, snipe), the captured picture with its surroundings dimmed,
// and each translated paragraph drawn in a fitted box over its source text.
// The state and events live in OverlayController; this is their drawing.
import { memo, useEffect, useMemo, useRef, useState } from "react";
import { useStore } from "zustand";
import { getCurrentWindow, invoke, listen, type UnlistenFn } from "../../shell";
import { errorText } from "../../lib/errors";
import { useAppStore } from "../../store/appStore";
import { LanguagePicker } from "../../components/LanguagePicker";
import { useBlockDevtoolsKeys } from "../../components/windowChrome";
import { OverlayController, type OverlaySegment, type OverlayState, type SegmentsPayload, type StartPayload } from "./overlayController";
import {
  contrastTextColor,
  layoutSegmentBoxes,
  maskPanels,
  measureTextWidth,
  OVERLAY_FONT,
  PAD_X,
  PAD_Y,
  TEXT_LINE_HEIGHT,
  type SegmentBoxLayout,
} from "./screenTranslate";
import { SelectionOverlay } from "./SelectionOverlay";
import { useDrawnReport } from "./useDrawnReport";
import { useViewport } from "./useViewport";

export const CAPTURE_DIM = "rgba(15, 23, 42, 0.55)";
export const DONE_SHOWN_MS = 1500;
export const STATUS_TEXTS = {
  scanning: "Scanning…",
  translating: "Translating…",
  done: "Done",
  nothingFound: "No text found",
  nothingToTranslate: "Nothing to translate",
} as const;

/** A box is drawn again only when its own layout or segment changed. */
function sameBox(a: { box: SegmentBoxLayout; seg: OverlaySegment }, b: { box: SegmentBoxLayout; seg: OverlaySegment }): boolean {
  const x = a.box;
  const y = b.box;
  return (
    a.seg === b.seg &&
    x.id === y.id &&
    x.dir === y.dir &&
    x.left === y.left &&
    x.top === y.top &&
    x.width === y.width &&
    x.height === y.height &&
    x.fontSize === y.fontSize &&
    x.clipped === y.clipped
  );
}

export const SegmentBox = memo(function SegmentBox({ box, seg }: { box: SegmentBoxLayout; seg: OverlaySegment }) {
  const backdrop = typeof seg.bg === "string" && seg.bg ? seg.bg : null;
  return (
    <div
      data-segment={seg.id}
      title={box.clipped ? seg.translation : undefined}
      className={`absolute overflow-hidden ${backdrop ? "" : "rounded-md bg-slate-950/85 shadow-lg backdrop-blur-[2px]"}`}
      style={{
        left: box.left,
        top: box.top,
        width: box.width,
        height: box.height,
        padding: `${PAD_Y}px ${PAD_X}px`,
        boxSizing: "border-box",
        ...(backdrop ? { background: backdrop } : {}),
      }}
    >
      <div
        dir={box.dir}
        className="w-full text-start"
        style={{ fontFamily: OVERLAY_FONT, fontSize: box.fontSize, lineHeight: TEXT_LINE_HEIGHT, color: contrastTextColor(backdrop) }}
      >
        {seg.translation}
      </div>
    </div>
  );
}, sameBox);

function Spinner() {
  return <span className="inline-block h-3 w-3 animate-spin rounded-full border-2 border-indigo-300 border-t-transparent" aria-hidden />;
}

/** Whether "Done" is on: for DONE_SHOWN_MS each time the finished condition becomes true. */
function useDoneFlash(finished: boolean): boolean {
  const [shown, setShown] = useState(false);
  useEffect(() => {
    if (!finished) return;
    setShown(true);
    const t = setTimeout(() => setShown(false), DONE_SHOWN_MS);
    return () => clearTimeout(t);
  }, [finished]);
  return shown && finished;
}

export function statusOf(s: Pick<OverlayState, "scanFinished" | "received" | "pending" | "translated" | "sourceError" | "translationError">) {
  const scanning = !s.scanFinished && s.received === 0;
  const translating = s.pending.length > 0;
  const finished = s.scanFinished && s.pending.length === 0 && s.translated.length > 0;
  const error = s.sourceError ?? s.translationError;
  let empty: string | null = null;
  if (s.scanFinished && s.pending.length === 0 && !error) {
    if (s.received === 0) empty = STATUS_TEXTS.nothingFound;
    else if (s.translated.length === 0) empty = STATUS_TEXTS.nothingToTranslate;
  }
  return { scanning, translating, finished, error, empty };
}

export function ScreenTranslateOverlay({ controller: given }: { controller?: OverlayController } = {}) {
  const controllerRef = useRef<OverlayController | null>(null);
  if (!controllerRef.current) controllerRef.current = given ?? new OverlayController();
  const c = controllerRef.current;
  const s = useStore(c.store);
  const viewport = useViewport();
  useBlockDevtoolsKeys();
  // The captured picture counts as drawn once it is decoded; the window is
  // seen only then.
  const picture = useRef<HTMLImageElement | null>(null);
  const [decoded, setDecoded] = useState<string | null>(null);
  useEffect(() => {
    const image = picture.current;
    const source = s.captureImage;
    if (!source || !image) return;
    let torn = false;
    const settle = () => {
      if (!torn) setDecoded(source);
    };
    if (typeof image.decode === "function") image.decode().then(settle, settle);
    else settle();
    return () => {
      torn = true;
    };
  }, [s.captureImage, s.screen]);
  useDrawnReport(s.screen !== "running" || !s.captureImage || decoded === s.captureImage);

  useEffect(() => {
    let torn = false;
    const unlisteners: UnlistenFn[] = [];
    try {
      getCurrentWindow()
        .scaleFactor()
        .then((f) => {
          if (!torn && typeof f === "number" && f > 0) c.store.setState({ scaleFactor: f });
        })
        .catch(() => undefined);
    } catch {
      // Outside the shell there is no window to ask.
    }
    // The shortcuts are off while the overlay is open: from each opening on
    // (choiceStart), and from the load of a page shown at once. A page
    // readied ahead loads hidden and leaves them alone.
    if (document.visibilityState !== "hidden") invoke("clear_shortcuts").catch(() => undefined);
    // This window loads no settings; the tone of the translations is the saved one.
    Promise.all([
      invoke<string>("get_translation_tone").catch(() => null),
      invoke<string>("get_custom_prompt").catch(() => null),
    ]).then(([tone, prompt]) => {
      if (torn) return;
      const patch: { translationTone?: string; customPrompt?: string } = {};
      if (typeof tone === "string" && tone) patch.translationTone = tone;
      if (typeof prompt === "string") patch.customPrompt = prompt;
      useAppStore.setState(patch);
    });
    Promise.all([
      listen("screen-capture-choice-start", () => c.choiceStart()),
      listen<StartPayload>("screen-translate-start", (e) => c.scanStart(e.payload)),
      listen<SegmentsPayload>("screen-translate-segments", (e) => c.segments(e.payload)),
      listen<{ message?: string }>("screen-translate-source-error", (e) => c.sourceError(e.payload)),
    ])
      .then((registered) => {
        if (torn) registered.forEach((u) => u());
        else unlisteners.push(...registered);
      })
      .catch((error) => console.error("Could not listen to the screen-translate events:", errorText(error)));
    c.startWatch();

    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopPropagation();
      if (c.state.screen === "selecting") c.cancelZone();
      else void c.quit();
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      torn = true;
      window.removeEventListener("keydown", onKey, true);
      unlisteners.splice(0).forEach((u) => u());
      c.dispose();
    };
  }, [c]);

  const scale = s.scaleFactor > 0 ? s.scaleFactor : 1;
  const boxes = useMemo(
    () =>
      layoutSegmentBoxes(
        s.translated.map((seg) => ({
          id: seg.id,
          bbox: { x: seg.bbox.x / scale, y: seg.bbox.y / scale, w: seg.bbox.w / scale, h: seg.bbox.h / scale },
          lineHeight: seg.lineHeight / scale,
          text: seg.translation ?? "",
        })),
        viewport,
        measureTextWidth,
      ),
    [s.translated, scale, viewport],
  );
  const status = statusOf(s);
  const doneShown = useDoneFlash(status.finished);

  if (s.screen === "selecting") {
    return (
      <div data-screen="ScreenTranslateOverlay" className="h-full w-full">
        <SelectionOverlay guideText="Drag to select a zone" onComplete={(rect) => void c.captureZone(rect)} onCancel={() => c.cancelZone()} />
      </div>
    );
  }

  const picker = (
    <div className="flex items-center gap-2 rounded-full border border-white/10 bg-slate-900/85 px-3 py-1.5 shadow-xl">
      <span className="text-[10px] font-bold uppercase tracking-widest text-slate-400">Target</span>
      <LanguagePicker variant="ghost" currentLang={s.targetLang} recentLangs={[]} onSelect={(l) => c.setTarget(l)} />
    </div>
  );

  if (s.screen === "choice") {
    const pillButton = "rounded-full px-4 py-1.5 text-xs font-bold text-slate-100 hover:bg-indigo-500/30";
    return (
      <div
        data-screen="ScreenTranslateOverlay"
        className="fixed inset-0 flex flex-col items-center justify-center gap-3 bg-transparent"
        onClick={() => void c.quit()}
      >
        <div onClick={(e) => e.stopPropagation()}>{picker}</div>
        <div
          className="flex gap-1 rounded-full border border-white/10 bg-slate-900/85 p-1 shadow-xl"
          onClick={(e) => e.stopPropagation()}
        >
          <button type="button" className={pillButton} onClick={() => c.chooseZone()}>
            Zone
          </button>
          <button type="button" className={pillButton} onClick={() => void c.captureWhole()}>
            Whole Screen
          </button>
          <button
            type="button"
            className={pillButton}
            onClick={() => invoke("choose_snipe_capture").catch((error) => console.error("choose_snipe_capture failed:", errorText(error)))}
          >
            Snipe
          </button>
        </div>
      </div>
    );
  }

  const rect = s.captureRect
    ? { x: s.captureRect.x / scale, y: s.captureRect.y / scale, width: s.captureRect.w / scale, height: s.captureRect.h / scale }
    : null;
  const byId = new Map(s.translated.map((seg) => [seg.id, seg]));
  const pill = !status.error && (status.scanning || status.translating || doneShown);

  return (
    <div data-screen="ScreenTranslateOverlay" className="fixed inset-0 select-none overflow-hidden bg-transparent">
      {s.captureImage && rect && (
        <img
          ref={picture}
          src={s.captureImage}
          alt=""
          draggable={false}
          className="absolute"
          style={{ left: rect.x, top: rect.y, width: rect.width, height: rect.height }}
        />
      )}
      {rect &&
        maskPanels(rect, viewport).map((p, i) => (
          <div key={i} data-mask={i} className="absolute" style={{ top: p.top, left: p.left, width: p.width, height: p.height, background: CAPTURE_DIM }} />
        ))}
      {boxes.map((box) => {
        const seg = byId.get(box.id);
        return seg ? <SegmentBox key={box.id} box={box} seg={seg} /> : null;
      })}
      <div className="absolute left-1/2 top-4 flex -translate-x-1/2 items-center gap-2">
        {picker}
        <button
          type="button"
          title="Retry"
          aria-label="Retry"
          onClick={() => void c.retry()}
          className="flex h-8 w-8 items-center justify-center rounded-full border border-white/10 bg-slate-900/85 text-slate-200 hover:text-white"
        >
          <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2.5" aria-hidden>
            <path d="M3 12a9 9 0 1 0 3-6.7L3 8" />
            <path d="M3 3v5h5" />
          </svg>
        </button>
        <button
          type="button"
          title="Quit"
          aria-label="Quit"
          onClick={() => void c.quit()}
          className="flex h-8 w-8 items-center justify-center rounded-full bg-rose-500 text-white hover:bg-rose-400"
        >
          <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2.5" aria-hidden>
            <path d="M18 6 6 18M6 6l12 12" />
          </svg>
        </button>
      </div>
      <div className="absolute left-1/2 top-20 -translate-x-1/2">
        {status.error ? (
          <div role="alert" className="max-w-lg rounded-xl border border-rose-400/40 bg-rose-950/90 px-4 py-2 text-xs text-rose-100">
            {status.error}
          </div>
        ) : pill ? (
          <div role="status" className="flex items-center gap-2 rounded-full bg-slate-900/85 px-4 py-1.5 text-xs font-bold text-slate-100">
            {status.scanning ? (
              <>
                <Spinner /> {STATUS_TEXTS.scanning}
              </>
            ) : status.translating ? (
              <>
                <Spinner /> {STATUS_TEXTS.translating}
              </>
            ) : (
              <>✓ {STATUS_TEXTS.done}</>
            )}
          </div>
        ) : status.empty ? (
          <div role="status" className="rounded-full bg-slate-900/85 px-4 py-1.5 text-xs font-bold text-slate-300">
            {status.empty}
          </div>
        ) : null}
      </div>
    </div>
  );
}
