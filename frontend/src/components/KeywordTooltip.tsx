// A highlighted word of a translation and its tooltip: meaning, translation
// and synonyms, shown on hover, pinned by a click, drawn on the document body
// so no panel edge clips it. Its meaning, translation and synonyms take their
// direction from their own text; its labels keep the interface's.
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";

/** What the tooltip of a phrase shows (a keyword, a lookup, or both laid over each other). */
export interface HighlightData {
  definition?: unknown;
  meaning?: unknown;
  translation?: unknown;
  synonyms?: unknown;
}

export const TOOLTIP_WIDTH = 224;
/** Half the tooltip and 10 px to spare: the closest its centre comes to a window edge. */
export const TOOLTIP_EDGE = TOOLTIP_WIDTH / 2 + 10;
/** A word closer than this to the window's top gets its tooltip below. */
export const TOOLTIP_BELOW_UNDER = 180;
export const TOOLTIP_GAP = 8;
export const ARROW_REACH = 20;
export const SYNONYM_FEEDBACK_MS = 900;

export interface TooltipPlacement {
  position: "top" | "bottom";
  /** The tooltip's bottom edge (position "top") or top edge (position "bottom"). */
  top: number;
  /** The tooltip's horizontal centre. */
  left: number;
  showArrow: boolean;
}

/** Where the tooltip of a word with the rectangle `word` goes in a window `windowWidth` wide. */
export function placeTooltip(word: { top: number; bottom: number; left: number; width: number }, windowWidth: number): TooltipPlacement {
  const position = word.top < TOOLTIP_BELOW_UNDER ? "bottom" : "top";
  const centre = word.left + word.width / 2;
  const left = Math.max(TOOLTIP_EDGE, Math.min(centre, windowWidth - TOOLTIP_EDGE));
  return {
    position,
    top: position === "bottom" ? word.bottom + TOOLTIP_GAP : word.top - TOOLTIP_GAP,
    left,
    showArrow: Math.abs(left - centre) <= ARROW_REACH,
  };
}

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((s): s is string => typeof s === "string") : []);
const shown = (v: unknown) => (typeof v === "string" && v !== "" ? v : typeof v === "number" ? String(v) : null);

export function KeywordTooltip({ word, data }: { word: string; data: HighlightData }) {
  const [hovered, setHovered] = useState(false);
  const [pinned, setPinned] = useState(false);
  const [copied, setCopied] = useState<number | null>(null);
  const [place, setPlace] = useState<TooltipPlacement | null>(null);
  const wordRef = useRef<HTMLSpanElement>(null);
  const tipRef = useRef<HTMLDivElement>(null);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const measure = () => {
    const el = wordRef.current;
    if (el) setPlace(placeTooltip(el.getBoundingClientRect(), window.innerWidth));
  };

  useEffect(() => {
    if (!pinned) return;
    const onDown = (e: MouseEvent) => {
      const target = e.target as Node;
      if (wordRef.current?.contains(target) || tipRef.current?.contains(target)) return;
      setPinned(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [pinned]);

  useEffect(() => () => void (copyTimer.current && clearTimeout(copyTimer.current)), []);

  const copySynonym = (synonym: string, index: number) => {
    navigator.clipboard?.writeText(synonym).catch(() => undefined);
    setCopied(index);
    if (copyTimer.current) clearTimeout(copyTimer.current);
    copyTimer.current = setTimeout(() => setCopied(null), SYNONYM_FEEDBACK_MS);
  };

  const meaning = shown(data.meaning) ?? shown(data.definition);
  const translation = shown(data.translation);
  const synonyms = texts(data.synonyms);
  const visible = (hovered || pinned) && place;

  return (
    <>
      <span
        ref={wordRef}
        data-keyword={word}
        className={`cursor-help text-indigo-300 underline decoration-indigo-400 underline-offset-2 ${
          pinned ? "rounded decoration-solid decoration-indigo-300 ring-1 ring-indigo-400/60" : "decoration-dotted"
        }`}
        onMouseEnter={() => {
          measure();
          setHovered(true);
        }}
        onMouseLeave={() => setHovered(false)}
        onClick={(e) => {
          e.stopPropagation();
          e.preventDefault();
          measure();
          setPinned((p) => !p);
        }}
      >
        {word}
      </span>
      {visible &&
        createPortal(
          <div
            ref={tipRef}
            role="tooltip"
            data-position={place.position}
            className={`keyword-tooltip fixed z-[10001] w-56 select-text wrap-anywhere rounded-xl border border-slate-700 bg-slate-900/95 p-3 text-start shadow-2xl shadow-black/60 ${
              place.position === "top" ? "-translate-x-1/2 -translate-y-full" : "-translate-x-1/2"
            } ${pinned ? "pointer-events-auto" : "pointer-events-none"}`}
            style={{ top: place.top, left: place.left }}
          >
            <div className="mb-1 text-[9px] font-black uppercase tracking-widest text-indigo-400">
              Insight {pinned && "· pinned"}
            </div>
            {meaning && (
              <div dir="auto" className="own-direction text-xs italic text-slate-300">
                {meaning}
              </div>
            )}
            {translation && (
              <div dir="auto" className="own-direction mt-1 text-xs text-indigo-200">
                {translation}
              </div>
            )}
            {synonyms.length > 0 && (
              <>
                <div className="my-2 h-px bg-slate-700" />
                <div className="mb-1 text-[9px] font-black uppercase tracking-widest text-slate-400">
                  Synonyms {pinned && "· click to copy"}
                </div>
                <div dir="auto" className="flex flex-wrap gap-1">
                  {synonyms.map((syn, i) => (
                    <button
                      key={`${syn}-${i}`}
                      type="button"
                      disabled={!pinned}
                      onClick={() => copySynonym(syn, i)}
                      className={`rounded px-1.5 py-0.5 text-[10px] ${
                        copied === i ? "bg-emerald-500/20 text-emerald-300" : "bg-slate-800 text-slate-200 enabled:hover:bg-indigo-500/30"
                      }`}
                    >
                      {syn}
                    </button>
                  ))}
                </div>
              </>
            )}
            {place.showArrow && (
              <div
                className={`absolute left-1/2 h-2 w-2 -translate-x-1/2 rotate-45 border-slate-700 bg-slate-900 ${
                  place.position === "top" ? "-bottom-1 border-b border-r" : "-top-1 border-l border-t"
                }`}
              />
            )}
          </div>,
          document.body,
        )}
    </>
  );
}
