// Pieces the settings cards share: the card frame and the switch.
import type { ReactNode } from "react";

export function Card({ title, badge, wide, children }: { title: string; badge?: string; wide?: boolean; children: ReactNode }) {
  return (
    <section
      aria-label={title}
      className={`flex flex-col gap-4 rounded-2xl border border-white/10 bg-slate-900/70 p-4 ${wide ? "md:col-span-2" : ""}`}
    >
      <h2 className="flex items-center gap-2 text-xs font-black uppercase tracking-widest text-slate-200">
        {badge && (
          <span className="flex h-6 min-w-6 items-center justify-center rounded-md bg-indigo-500/20 px-1 text-[10px] text-indigo-200">
            {badge}
          </span>
        )}
        {title}
      </h2>
      {children}
    </section>
  );
}

export function Switch({
  label,
  checked,
  disabled,
  pulsing,
  onChange,
}: {
  label: string;
  checked: boolean;
  disabled?: boolean;
  pulsing?: boolean;
  onChange(): void;
}) {
  return (
    <button
      type="button"
      role="switch"
      aria-label={label}
      aria-checked={checked}
      disabled={disabled}
      onClick={onChange}
      className={`relative h-6 w-11 shrink-0 rounded-full transition-colors disabled:cursor-not-allowed disabled:opacity-40 ${
        checked ? "bg-indigo-500" : "bg-slate-700"
      } ${pulsing ? "animate-pulse" : ""}`}
    >
      <span
        className={`absolute left-0 top-0.5 h-5 w-5 rounded-full bg-white shadow transition-transform ${checked ? "translate-x-[22px]" : "translate-x-0.5"}`}
      />
    </button>
  );
}

export function Row({ title, line, children }: { title: string; line?: ReactNode; children?: ReactNode }) {
  return (
    <div className="flex items-start justify-between gap-4">
      <div className="min-w-0">
        <div className="text-sm font-semibold text-slate-100">{title}</div>
        {line && <div className="text-[11px] text-slate-400">{line}</div>}
      </div>
      {children}
    </div>
  );
}
