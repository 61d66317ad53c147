// The full-screen rubber band with which the user marks a rectangle of the
// screen: four dim panels around the selection, a dashed frame while
// dragging, the guide text otherwise. Coordinates are whole CSS pixels of the
// window (the native side refuses fractions).
import { useState, type MouseEvent } from "react";
import { maskPanels } from "./screenTranslate";
import { useViewport } from "./useViewport";

export interface Selection {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface SelectionOverlayProps {
  guideText: string;
  onComplete(rect: Selection): void;
  onCancel(): void;
}

export const SELECTION_DIM = "rgba(15, 23, 42, 0.25)";
export const SELECTION_FRAME = "#818cf8";
/** A drag must be larger than this in both directions. */
export const MIN_SELECTION = 5;

interface Point {
  x: number;
  y: number;
}

/** The rectangle between two points. */
export function selectionOf(a: Point, b: Point): Selection {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(a.x - b.x), height: Math.abs(a.y - b.y) };
}

const pointOf = (e: MouseEvent): Point => ({ x: Math.round(e.clientX), y: Math.round(e.clientY) });

export function SelectionOverlay({ guideText, onComplete, onCancel }: SelectionOverlayProps) {
  const [dragging, setDragging] = useState(false);
  const [start, setStart] = useState<Point>({ x: 0, y: 0 });
  const [current, setCurrent] = useState<Point>({ x: 0, y: 0 });
  const sel = selectionOf(start, current);
  const view = useViewport();
  const panels = maskPanels(sel, view);
  // The panel under the selection spans only the selection's columns.
  panels[3] = { ...panels[3], left: sel.x, width: sel.width };
  // The side panels reach down to the bottom edge.
  panels[1] = { ...panels[1], height: Math.max(view.h - sel.y, 0) };
  panels[2] = { ...panels[2], height: Math.max(view.h - sel.y, 0) };

  const onMouseDown = (e: MouseEvent) => {
    if (e.button === 2) {
      setDragging(false);
      onCancel();
      return;
    }
    const p = pointOf(e);
    setDragging(true);
    setStart(p);
    setCurrent(p);
  };
  const onMouseMove = (e: MouseEvent) => {
    if (dragging) setCurrent(pointOf(e));
  };
  const onMouseUp = (e: MouseEvent) => {
    if (!dragging) return;
    setDragging(false);
    const end = pointOf(e);
    setCurrent(end);
    const rect = selectionOf(start, end);
    if (rect.width > MIN_SELECTION && rect.height > MIN_SELECTION) onComplete(rect);
    else onCancel();
  };

  return (
    <div
      data-testid="selection-layer"
      className="fixed inset-0 cursor-crosshair select-none bg-transparent"
      onMouseDown={onMouseDown}
      onMouseMove={onMouseMove}
      onMouseUp={onMouseUp}
      onContextMenu={(e) => e.preventDefault()}
    >
      {panels.map((p, i) => (
        <div
          key={i}
          data-panel={i}
          className="pointer-events-none absolute transition-colors duration-150"
          style={{ top: p.top, left: p.left, width: p.width, height: p.height, background: SELECTION_DIM }}
        />
      ))}
      {dragging && (
        <svg
          data-testid="selection-frame"
          className="pointer-events-none absolute overflow-visible"
          style={{ left: sel.x, top: sel.y, width: sel.width, height: sel.height }}
          aria-hidden
        >
          <rect x="1" y="1" width={Math.max(sel.width - 2, 0)} height={Math.max(sel.height - 2, 0)} fill="none" stroke={SELECTION_FRAME} strokeWidth="2" strokeDasharray="4 2" />
        </svg>
      )}
      {!dragging && (
        <div className="pointer-events-none absolute left-1/2 top-6 -translate-x-1/2 rounded-full bg-slate-900/70 px-4 py-1.5 text-[11px] font-bold uppercase tracking-[0.2em] text-slate-100 backdrop-blur">
          {guideText}
        </div>
      )}
    </div>
  );
}
