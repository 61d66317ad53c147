// Window behaviour of the frameless screens: the drag strip, Escape to hide
// and Enter to act, the copy feedback, the blocked developer keys and browser
// menu, the Minimize button, and the numeric clamp. The main panel, settings,
// history, overlays and updater screens use these pieces.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { invoke } from "../shell";
import { MinusIcon } from "./icons";

/** `min` below it, `max` above it, else the value. */
export function clamp(value: number, min: number, max: number): number {
  return value < min ? min : value > max ? max : value;
}

export const COPY_FEEDBACK_MS = 2000;

/** Keeps a mouse event from reaching the elements around it (no drag starts from a control). */
export const preventDrag = (e: MouseEvent | { stopPropagation(): void }) => e.stopPropagation();

export const startDrag = () => {
  invoke("start_drag").catch(() => undefined);
};

/** An empty strip across the top of the window that moves the window while the button is held. */
export function DragHandle({ height = "h-10" }: { height?: string }) {
  return (
    <div
      data-drag-handle=""
      className={`absolute inset-x-0 top-0 z-50 cursor-move select-none ${height}`}
      onMouseDown={(e) => {
        if (e.button === 0) startDrag();
      }}
    />
  );
}

/** The drag strip at the given height class, with the drag helpers. */
export function useDragHandle(height?: string) {
  const Handle = useMemo(() => {
    const Bound = () => <DragHandle height={height} />;
    Bound.displayName = "DragHandle";
    return Bound;
  }, [height]);
  return { startDrag, preventDrag, DragHandle: Handle };
}

export interface WindowKeyCallbacks {
  /** Returns true when it handled the key; otherwise the window hides. */
  onEscape?: () => boolean;
  onEnter?: () => void;
}

/** The key handler of a screen's root: Escape hides the window, Enter (without Shift) acts. */
export function useWindowKeys(callbacks: WindowKeyCallbacks) {
  const latest = useRef(callbacks);
  latest.current = callbacks;
  const handleKeyDown = useCallback((e: KeyboardEvent | globalThis.KeyboardEvent) => {
    const { onEscape, onEnter } = latest.current;
    if (e.key === "Escape") {
      if (onEscape && onEscape()) return;
      e.preventDefault();
      invoke("hide_window").catch(() => undefined);
      return;
    }
    if (e.key === "Enter" && !e.shiftKey && onEnter) {
      e.preventDefault();
      onEnter();
    }
  }, []);
  return { handleKeyDown };
}

/** A key handler on the whole document, so keys reach it wherever the focus falls (the body included). */
export function useDocumentKeyDown(handler: (e: globalThis.KeyboardEvent) => void) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    const listener = (e: globalThis.KeyboardEvent) => latest.current(e);
    document.addEventListener("keydown", listener);
    return () => document.removeEventListener("keydown", listener);
  }, []);
}

/** The window's key handler on the whole document, so keys reach it wherever the focus falls (the body included). */
export function useDocumentKeys(callbacks: WindowKeyCallbacks) {
  const { handleKeyDown } = useWindowKeys(callbacks);
  useDocumentKeyDown(handleKeyDown);
}

/** Copies a text and marks its control for `duration` ms. */
export function useCopyFeedback(duration = COPY_FEEDBACK_MS) {
  const [copiedId, setCopiedId] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const copy = useCallback(
    (text: string | Promise<string>, id: string) => {
      try {
        if (typeof text === "string") {
          navigator.clipboard?.writeText(text)?.catch(() => undefined);
        } else if (typeof ClipboardItem !== "undefined" && navigator.clipboard?.write) {
          // A text still being read is written when it comes, under this press.
          const item = new ClipboardItem({ "text/plain": text.then((t) => new Blob([t], { type: "text/plain" })) });
          navigator.clipboard.write([item]).catch(() => undefined);
        } else {
          void text.then((t) => navigator.clipboard?.writeText(t)?.catch(() => undefined));
        }
      } catch {
        // The feedback shows even when the clipboard refuses.
      }
      setCopiedId(id);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopiedId(null), duration);
    },
    [duration],
  );
  return { copiedId, copy };
}

/** Whether a key press opens the developer tools or the page source. */
export function isDevtoolsKey(e: { key: string; ctrlKey: boolean; shiftKey: boolean }): boolean {
  const key = e.key.toLowerCase();
  if (e.key === "F12") return true;
  if (e.ctrlKey && e.shiftKey && (key === "i" || key === "j")) return true;
  return e.ctrlKey && key === "u";
}

/** While mounted, the browser's menu and the developer keys do nothing. */
export function useBlockDevtoolsKeys() {
  useEffect(() => {
    const onMenu = (e: Event) => e.preventDefault();
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (isDevtoolsKey(e)) e.preventDefault();
    };
    window.addEventListener("contextmenu", onMenu);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("contextmenu", onMenu);
      window.removeEventListener("keydown", onKey);
    };
  }, []);
}

export function MinimizeButton({
  preventDrag: onPress = preventDrag,
  className = "absolute right-3 top-3 z-[60]",
  onClick,
}: {
  preventDrag?: (e: MouseEvent) => void;
  className?: string;
  onClick?: () => void;
}) {
  return (
    <button
      type="button"
      title="Minimize"
      aria-label="Minimize"
      className={`${className} rounded p-1 text-slate-500 hover:bg-white/10 hover:text-slate-200`}
      onMouseDown={onPress}
      onClick={() => (onClick ? onClick() : invoke("hide_window").catch(() => undefined))}
    >
      <MinusIcon className="h-3.5 w-3.5" />
    </button>
  );
}
