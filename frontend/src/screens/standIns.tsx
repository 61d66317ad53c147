// Stand-ins for the shared window chrome and language picker until
// the shared modules land in this branch; each has the shared module's name
// and properties so that only the import changes.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type MouseEvent } from "react";
import { invoke } from "../shell";
import { LANGUAGE_NAMES } from "../lib/languages";

export function useBlockDevtoolsKeys(): void {
  useEffect(() => {
    const onMenu = (e: Event) => e.preventDefault();
    const onKey = (e: globalThis.KeyboardEvent) => {
      const k = e.key.toLowerCase();
      if (e.key === "F12" || (e.ctrlKey && e.shiftKey && (k === "i" || k === "j")) || (e.ctrlKey && k === "u")) e.preventDefault();
    };
    window.addEventListener("contextmenu", onMenu);
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("contextmenu", onMenu);
      window.removeEventListener("keydown", onKey);
    };
  }, []);
}

export function useWindowKeys(callbacks: { onEscape?: () => boolean; onEnter?: () => void } = {}) {
  const ref = useRef(callbacks);
  ref.current = callbacks;
  const handleKeyDown = useCallback((e: KeyboardEvent) => {
    if (e.key === "Escape") {
      if (ref.current.onEscape?.()) return;
      e.preventDefault();
      invoke("hide_window").catch(() => undefined);
    } else if (e.key === "Enter" && !e.shiftKey && ref.current.onEnter) {
      e.preventDefault();
      ref.current.onEnter();
    }
  }, []);
  return { handleKeyDown };
}

const preventDrag = (e: MouseEvent) => e.stopPropagation();
const startDrag = () => invoke("start_drag").catch(() => undefined);

export function useDragHandle(height = "h-10") {
  const DragHandle = useCallback(
    () => <div className={`fixed left-0 right-0 top-0 z-50 cursor-move select-none ${height}`} onMouseDown={() => void startDrag()} />,
    [height],
  );
  return { startDrag, preventDrag, DragHandle };
}

export function MinimizeButton({ className, onClick }: { className?: string; onClick?: () => void }) {
  return (
    <button
      type="button"
      title="Minimize"
      onMouseDown={preventDrag}
      onClick={() => (onClick ? onClick() : void invoke("hide_window").catch(() => undefined))}
      className={className ?? "fixed right-3 top-3 z-[60] rounded-md p-1 text-slate-400 hover:bg-white/10 hover:text-white"}
    >
      <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" aria-hidden>
        <path d="M5 12h14" />
      </svg>
    </button>
  );
}

export function useCopyFeedback(duration = 2000) {
  const [copiedId, setCopiedId] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const copy = useCallback(
    (text: string, id: string) => {
      navigator.clipboard?.writeText(text).catch(() => undefined);
      setCopiedId(id);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => setCopiedId(null), duration);
    },
    [duration],
  );
  return { copiedId, copy };
}

export function LanguagePicker({
  current,
  onSelect,
  label,
}: {
  current: string;
  recent?: string[];
  onSelect(lang: string): void;
  variant?: string;
  label?: string;
}) {
  return (
    <select
      aria-label={label ?? "Language"}
      value={current}
      onChange={(e) => onSelect(e.target.value)}
      className="rounded-lg border border-white/10 bg-slate-800 px-2 py-1 text-xs text-slate-100"
    >
      {LANGUAGE_NAMES.map((l) => (
        <option key={l} value={l}>
          {l}
        </option>
      ))}
    </select>
  );
}
