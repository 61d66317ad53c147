// The field in which the user records a new key combination for one of the
// three global shortcuts. While a recorder records, the global shortcuts are
// unregistered and the native side knows a recording is open; a key listener
// of the capture phase takes every key before any control sees it. Exactly
// one recorder of the page records at a time (activeRecorderId).
import { useEffect, useState, useSyncExternalStore } from "react";
import { invoke } from "../../shell";
import { useAppStore } from "../../store/appStore";

export interface ShortcutRecorderProps {
  label: string;
  initialValue: string;
  defaultValue: string;
  onSave(shortcut: string): unknown;
  recorderId: string;
}

// The recorder that is recording, one value for the whole page.
let activeRecorderId: string | null = null;
const watchers = new Set<() => void>();

function setActiveRecorderId(id: string | null): void {
  activeRecorderId = id;
  watchers.forEach((w) => w());
}
const subscribe = (w: () => void) => {
  watchers.add(w);
  return () => watchers.delete(w);
};
const readActive = () => activeRecorderId;

/** The recorder that is recording (for tests and the page). */
export const getActiveRecorderId = () => activeRecorderId;

const MODIFIER_NAMES = new Set(["CONTROL", "ALT", "SHIFT", "META", "OS"]);

/** The modifiers held with a key event, in the fixed order Ctrl, Alt, Shift, Win. */
export function heldModifiers(e: Pick<KeyboardEvent, "ctrlKey" | "altKey" | "shiftKey" | "metaKey">): string[] {
  const mods: string[] = [];
  if (e.ctrlKey) mods.push("Ctrl");
  if (e.altKey) mods.push("Alt");
  if (e.shiftKey) mods.push("Shift");
  if (e.metaKey) mods.push("Win");
  return mods;
}

const endRecording = () => invoke("end_shortcut_recording").catch(() => undefined);

function KeyCaps({ keys }: { keys: string[] }) {
  return (
    <span className="flex flex-wrap gap-1">
      {keys.map((k, i) => (
        <kbd
          key={`${k}-${i}`}
          className="rounded-md border border-white/15 bg-white/10 px-2 py-0.5 font-mono text-[11px] font-bold text-slate-100"
        >
          {k}
        </kbd>
      ))}
    </span>
  );
}

export function ShortcutRecorder({ label, initialValue, defaultValue, onSave, recorderId }: ShortcutRecorderProps) {
  const [recording, setRecording] = useState(false);
  const [held, setHeld] = useState<string[]>([]);
  const active = useSyncExternalStore(subscribe, readActive, readActive);

  // Another recorder started: stop at once, without any command.
  useEffect(() => {
    if (recording && active !== recorderId) {
      setRecording(false);
      setHeld([]);
    }
  }, [active, recording, recorderId]);

  useEffect(() => {
    if (!recording) return;
    const onKeyDown = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (activeRecorderId !== recorderId) return;
      if (e.key === "Escape") {
        setRecording(false);
        setActiveRecorderId(null);
        void endRecording();
        void useAppStore.getState().enableShortcuts();
        return;
      }
      const mods = heldModifiers(e);
      const name = e.key.toUpperCase();
      if (MODIFIER_NAMES.has(name)) {
        setHeld(mods);
        return;
      }
      const text = [...mods, name].join("+");
      setActiveRecorderId(null);
      void endRecording();
      Promise.resolve(onSave(text)).catch(() => undefined);
      setRecording(false);
    };
    const onKeyUp = (e: KeyboardEvent) => {
      if (activeRecorderId !== recorderId) return;
      setHeld(heldModifiers(e));
    };
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("keyup", onKeyUp, true);
    return () => {
      window.removeEventListener("keydown", onKeyDown, true);
      window.removeEventListener("keyup", onKeyUp, true);
    };
  }, [recording, recorderId, onSave]);

  // Leaving the page with a recording open lets no other page's recorder think it records.
  useEffect(
    () => () => {
      if (activeRecorderId === recorderId) setActiveRecorderId(null);
    },
    [recorderId],
  );

  const start = async () => {
    setActiveRecorderId(recorderId);
    invoke("begin_shortcut_recording").catch(() => undefined);
    await useAppStore.getState().disableShortcuts();
    setRecording(true);
    setHeld([]);
  };

  return (
    <div className="flex flex-col gap-1.5" data-recorder={recorderId}>
      <div className="flex min-h-5 items-center justify-between">
        <span className="text-[10px] font-bold uppercase tracking-widest text-slate-400">{label}</span>
        {initialValue !== defaultValue && !recording && (
          <button
            type="button"
            title="Reset to default"
            className="flex items-center gap-1 text-[10px] font-bold text-slate-400 hover:text-indigo-300"
            onClick={() => void onSave(defaultValue)}
          >
            <svg width="10" height="10" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2.5" aria-hidden>
              <path d="M3 12a9 9 0 1 0 3-6.7L3 8" />
              <path d="M3 3v5h5" />
            </svg>
            Reset
          </button>
        )}
      </div>
      <button
        type="button"
        aria-label={label}
        onClick={() => void start()}
        className={`flex w-full items-center justify-between rounded-xl border px-3 py-2 text-left transition-colors ${
          recording ? "border-rose-400/60 bg-rose-500/10" : "border-white/10 bg-white/5 hover:border-indigo-400/50"
        }`}
      >
        {recording ? (
          held.length ? (
            <KeyCaps keys={held} />
          ) : (
            <span className="text-xs text-slate-300">Press combination...</span>
          )
        ) : (
          <KeyCaps keys={initialValue.split("+")} />
        )}
        {recording ? (
          <span className="animate-pulse rounded bg-rose-500 px-1.5 py-0.5 text-[9px] font-black text-white">REC</span>
        ) : (
          <span className="text-[10px] font-bold uppercase text-slate-500">Edit</span>
        )}
      </button>
      {recording && <span className="text-[10px] text-slate-500">Press keys or ESC to cancel</span>}
    </div>
  );
}
