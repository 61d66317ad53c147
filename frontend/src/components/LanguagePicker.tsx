// The language button: shows the current language and opens the language
// list in the flyout window, placed 4 px below the button. Used by the main
// panel, the settings window and the screen-translate overlay.
import { useRef, useState, type MouseEvent } from "react";
import { hideFlyout, showFlyout, type FlyoutRect } from "../lib/flyout";
import { ChevronDownIcon } from "./icons";

export const LIST_WIDTH = 190;
export const LIST_HEIGHT = 300;
export const LIST_GAP = 4;

export type PickerVariant = "ghost" | "settings";

/** The list's rectangle for a button at `button` (client pixels). */
export function languageListRect(button: { left: number; right: number; bottom: number; width: number }, variant: PickerVariant): FlyoutRect {
  const width = variant === "ghost" ? LIST_WIDTH : Math.max(button.width, LIST_WIDTH);
  return {
    clientX: variant === "ghost" ? button.right - width : button.left,
    clientY: button.bottom + LIST_GAP,
    width,
    height: LIST_HEIGHT,
  };
}

export interface LanguagePickerProps {
  currentLang: string;
  recentLangs: string[];
  onSelect: (lang: string) => void;
  variant?: PickerVariant;
  className?: string;
  preventDrag?: (e: MouseEvent) => void;
}

export function LanguagePicker({ currentLang, recentLangs, onSelect, variant = "ghost", className = "", preventDrag }: LanguagePickerProps) {
  const [open, setOpen] = useState(false);
  const openRef = useRef(false);
  const buttonRef = useRef<HTMLButtonElement>(null);

  const mark = (value: boolean) => {
    openRef.current = value;
    setOpen(value);
  };

  const onClick = async () => {
    if (openRef.current) {
      mark(false);
      await hideFlyout().catch(() => undefined);
      return;
    }
    const button = buttonRef.current;
    if (!button) return;
    mark(true);
    let chosen: unknown = null;
    try {
      chosen = await showFlyout(languageListRect(button.getBoundingClientRect(), variant), {
        kind: "language-list",
        current: currentLang,
        recent: recentLangs,
      });
    } catch (error) {
      console.error("Language list failed:", error);
    }
    mark(false);
    if (typeof chosen === "string" && chosen) onSelect(chosen);
  };

  const look =
    variant === "ghost"
      ? "rounded-full border border-white/10 bg-white/5 px-2.5 py-1 text-[10px] font-bold text-slate-200 hover:bg-white/10"
      : "w-full justify-between rounded-lg border border-slate-700 bg-slate-800/60 px-3 py-2 text-sm text-slate-100 hover:border-slate-600";

  return (
    <button
      ref={buttonRef}
      type="button"
      aria-haspopup="listbox"
      aria-expanded={open}
      className={`inline-flex items-center gap-1 ${look} ${className}`}
      onMouseDown={preventDrag}
      onClick={() => void onClick()}
    >
      <span className="truncate">{currentLang}</span>
      <ChevronDownIcon className={`h-3 w-3 shrink-0 transition-transform ${open ? "rotate-180" : ""}`} />
    </button>
  );
}
