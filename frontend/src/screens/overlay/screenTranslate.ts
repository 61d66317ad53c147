// The pure functions of the screen-translate overlay: which recognised texts
// deserve a translation, how segments are cut into request batches, where
// each translated box goes, at which font size and in which direction (a
// right-to-left box keeps the right edge of its source text and grows to the
// left), the text colour over a backdrop, the four dim panels around the
// capture, and text measuring on one canvas kept for the life of the page.
import { direction } from "direction";

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface LayoutInput {
  id: string;
  bbox: Rect;
  lineHeight: number;
  text: string;
}

export interface SegmentBoxLayout {
  id: string;
  /** The direction of the box's text, from its first strong letter (left to right without one). */
  dir: "ltr" | "rtl";
  left: number;
  top: number;
  width: number;
  height: number;
  fontSize: number;
  clipped: boolean;
}

export interface Panel {
  top: number;
  left: number;
  width: number;
  height: number;
}

export const MIN_FONT = 10;
export const MAX_FONT = 32;
export const EDGE_MARGIN = 8;
export const NEIGHBOUR_GAP = 4;
export const PAD_X = 6;
export const PAD_Y = 2;
export const FONT_STEP = 0.5;
export const TEXT_LINE_HEIGHT = 1.25;
export const OVERLAY_FONT = "ui-sans-serif, system-ui, -apple-system, 'Segoe UI', sans-serif";
export const DARK_TEXT = "#0b1220";
export const LIGHT_TEXT = "#f8fafc";

const LETTER = /\p{L}/u;
const LETTERS = /\p{L}/gu;
const CJK = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Hangul}]/u;
const WEB_ADDRESS = /^(?:[Hh][Tt][Tt][Pp][Ss]?:\/\/|www\.)\S+$/;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const WINDOWS_PATH = /^(?:[A-Za-z]:[\\/]|\\\\)\S+$/;

/** Whether a recognised text deserves a translation. */
export function isTranslatableText(text: string): boolean {
  const t = (text ?? "").trim();
  if (!t || !LETTER.test(t)) return false;
  if (WEB_ADDRESS.test(t)) return false;
  if (EMAIL.test(t)) return false;
  if (WINDOWS_PATH.test(t)) return false;
  if (CJK.test(t)) return true;
  return (t.match(LETTERS)?.length ?? 0) >= 2;
}

/** Consecutive batches of segments whose texts (plus one each) fit `budget`. */
export function splitIntoBatches<T extends { text?: string | null }>(segments: readonly T[], budget: number): T[][] {
  const batches: T[][] = [];
  let current: T[] = [];
  let total = 0;
  for (const segment of segments) {
    const cost = (segment.text?.length ?? 0) + 1;
    if (current.length > 0 && total + cost > budget) {
      batches.push(current);
      current = [];
      total = 0;
    }
    current.push(segment);
    total += cost;
  }
  if (current.length > 0) batches.push(current);
  return batches;
}

const clampTo = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The direction of a text as dir="auto" finds it: that of its first strong letter, left to right without one. */
export const textDirection = (text: string): "ltr" | "rtl" => (direction(text) === "rtl" ? "rtl" : "ltr");

/**
 * Boxes that grow around their source text, never moving, each with its font
 * size: towards the end of its text's lines (rightwards, or leftwards for a
 * right-to-left text), up to the next box that way or the screen's margin.
 */
export function layoutSegmentBoxes(
  inputs: readonly LayoutInput[],
  viewport: { w: number; h: number },
  measure: (text: string, fontSize: number) => number,
): SegmentBoxLayout[] {
  const pads = inputs.map((input) => {
    const lh = Math.max(0, input.lineHeight);
    const x = Math.max(2, 0.12 * lh);
    const y = Math.max(1, 0.1 * lh);
    return { left: x, right: x, top: y, bottom: y };
  });

  for (let i = 0; i < inputs.length; i++) {
    for (let j = i + 1; j < inputs.length; j++) {
      const a = inputs[i].bbox;
      const b = inputs[j].bbox;
      const hGap = Math.max(b.x - (a.x + a.w), a.x - (b.x + b.w));
      if (hGap >= 0) {
        const half = hGap / 2;
        if (a.x <= b.x) {
          pads[i].right = Math.min(pads[i].right, half);
          pads[j].left = Math.min(pads[j].left, half);
        } else {
          pads[i].left = Math.min(pads[i].left, half);
          pads[j].right = Math.min(pads[j].right, half);
        }
      }
      const vGap = Math.max(b.y - (a.y + a.h), a.y - (b.y + b.h));
      if (vGap >= 0) {
        const half = vGap / 2;
        if (a.y <= b.y) {
          pads[i].bottom = Math.min(pads[i].bottom, half);
          pads[j].top = Math.min(pads[j].top, half);
        } else {
          pads[i].top = Math.min(pads[i].top, half);
          pads[j].bottom = Math.min(pads[j].bottom, half);
        }
      }
    }
  }

  const base = inputs.map((input, i) => {
    const { x, y } = input.bbox;
    const w = Math.max(0, input.bbox.w);
    const h = Math.max(0, input.bbox.h);
    const lh = Math.max(0, input.lineHeight);
    const left = Math.max(0, x - pads[i].left);
    const top = Math.max(0, y - pads[i].top);
    return {
      left,
      top,
      width: Math.max(0, x + w + pads[i].right - left),
      height: Math.max(0, y + h + pads[i].bottom - top),
      cap: clampTo(lh * 0.8, MIN_FONT, MAX_FONT),
    };
  });

  const dirs = inputs.map((input) => textDirection(input.text));
  const sized = base.map((box, i) => {
    const rtl = dirs[i] === "rtl";
    const right = box.left + box.width;
    let room = rtl ? right - EDGE_MARGIN : viewport.w - EDGE_MARGIN - box.left;
    for (let k = 0; k < base.length; k++) {
      if (k === i) continue;
      const other = base[k];
      const overlap = Math.min(box.top + box.height, other.top + other.height) - Math.max(box.top, other.top);
      if (overlap <= 0) continue;
      if (!rtl && other.left > box.left) room = Math.min(room, other.left - NEIGHBOUR_GAP - box.left);
      const otherRight = other.left + other.width;
      if (rtl && otherRight < right) room = Math.min(room, right - otherRight - NEIGHBOUR_GAP);
    }
    const maxWidth = Math.max(box.width, room);
    const text = inputs[i].text;
    const needed = measure(text, box.cap) + 2 * PAD_X;
    if (needed <= maxWidth) return { width: Math.max(box.width, needed), fontSize: box.cap, overflow: false };
    const inner = Math.max(1, maxWidth - 2 * PAD_X);
    for (let size = box.cap; size >= MIN_FONT; size -= FONT_STEP) {
      if (measure(text, size) <= inner) return { width: maxWidth, fontSize: size, overflow: false };
    }
    return { width: maxWidth, fontSize: MIN_FONT, overflow: true };
  });

  const lefts = base.map((box, i) => (dirs[i] === "rtl" ? box.left + box.width - sized[i].width : box.left));
  return inputs.map((input, i) => {
    const box = base[i];
    const left = lefts[i];
    const { width, fontSize, overflow } = sized[i];
    let height = box.height;
    let clipped = false;
    if (overflow) {
      const bottom = box.top + box.height;
      let limit = viewport.h - EDGE_MARGIN;
      for (let k = 0; k < base.length; k++) {
        if (k === i) continue;
        const other = base[k];
        const overlap = Math.min(left + width, lefts[k] + sized[k].width) - Math.max(left, lefts[k]);
        if (other.top >= bottom && overlap > 0) limit = Math.min(limit, other.top - NEIGHBOUR_GAP);
      }
      const maxHeight = Math.max(box.height, limit - box.top);
      const inner = Math.max(1, width - 2 * PAD_X);
      const lines = Math.max(1, Math.ceil(measure(input.text, fontSize) / inner));
      const needed = lines * fontSize * TEXT_LINE_HEIGHT + 2 * PAD_Y;
      height = Math.max(box.height, Math.min(needed, maxHeight));
      clipped = needed - height > 0.001;
    }
    return { id: input.id, dir: dirs[i], left, top: box.top, width, height, fontSize, clipped };
  });
}

const linear = (c: number) => {
  const s = c / 255;
  return s <= 0.03928 ? s / 12.92 : Math.pow((s + 0.055) / 1.055, 2.4);
};

/** Dark text over a light backdrop, light text otherwise (and without a valid colour). */
export function contrastTextColor(backdrop: string | null | undefined): string {
  if (!backdrop) return LIGHT_TEXT;
  const m = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(backdrop.trim());
  if (!m) return LIGHT_TEXT;
  const hex = m[1].length === 3 ? [...m[1]].map((c) => c + c).join("") : m[1];
  const [r, g, b] = [0, 2, 4].map((at) => parseInt(hex.slice(at, at + 2), 16));
  const luminance = 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  return luminance > 0.5 ? DARK_TEXT : LIGHT_TEXT;
}

/** The four panels around `rect`: above, left, right, below. */
export function maskPanels(rect: { x: number; y: number; width: number; height: number }, viewport: { w: number; h: number }): Panel[] {
  const right = rect.x + rect.width;
  const bottom = rect.y + rect.height;
  return [
    { top: 0, left: 0, width: viewport.w, height: rect.y },
    { top: rect.y, left: 0, width: rect.x, height: rect.height },
    { top: rect.y, left: right, width: Math.max(viewport.w - right, 0), height: rect.height },
    { top: bottom, left: 0, width: viewport.w, height: Math.max(viewport.h - bottom, 0) },
  ];
}

let canvasContext: CanvasRenderingContext2D | null | undefined;

/** The width of `text` in the overlay's font at `fontSize`; 0 without a canvas. */
export function measureTextWidth(text: string, fontSize: number): number {
  if (!text) return 0;
  if (canvasContext === undefined) {
    try {
      canvasContext = typeof document !== "undefined" ? document.createElement("canvas").getContext("2d") : null;
    } catch {
      canvasContext = null;
    }
  }
  if (!canvasContext) return 0;
  canvasContext.font = `${fontSize}px ${OVERLAY_FONT}`;
  return canvasContext.measureText(text).width;
}
