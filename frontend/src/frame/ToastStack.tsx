// The toast stack of every window: the store's toasts at the bottom centre.
import { useAppStore, type ToastType } from "../store/appStore";
import { CloseIcon } from "./icons";

const DOT: Record<ToastType, string> = {
  success: "bg-emerald-400 shadow-[0_0_8px_rgba(52,211,153,0.8)]",
  error: "bg-rose-400 shadow-[0_0_8px_rgba(251,113,133,0.8)]",
  warning: "bg-amber-400 shadow-[0_0_8px_rgba(251,191,36,0.8)]",
  info: "bg-indigo-400 shadow-[0_0_8px_rgba(129,140,248,0.8)]",
};

/** The message in runs: the parts named verbatim (paths) are marked to keep their case. */
export function messageRuns(message: string, verbatim: string[] = []): { text: string; verbatim: boolean }[] {
  const runs: { text: string; verbatim: boolean }[] = [];
  let rest = message;
  while (rest) {
    let at = -1;
    let part = "";
    for (const candidate of verbatim) {
      const found = candidate ? rest.indexOf(candidate) : -1;
      if (found >= 0 && (at < 0 || found < at || (found === at && candidate.length > part.length))) {
        at = found;
        part = candidate;
      }
    }
    if (at < 0) {
      runs.push({ text: rest, verbatim: false });
      break;
    }
    if (at > 0) runs.push({ text: rest.slice(0, at), verbatim: false });
    runs.push({ text: part, verbatim: true });
    rest = rest.slice(at + part.length);
  }
  return runs;
}

export function ToastStack() {
  const toasts = useAppStore((s) => s.toasts);
  const removeToast = useAppStore((s) => s.removeToast);
  return (
    <div className="pointer-events-none fixed bottom-6 left-1/2 z-[10000] flex -translate-x-1/2 flex-col gap-3" data-testid="toast-stack">
      {toasts.map((toast) => (
        <div
          key={toast.id}
          role="status"
          className="toast-enter pointer-events-auto flex min-w-[280px] items-center gap-3 rounded-2xl border border-white/10 bg-slate-900/80 px-4 py-3 shadow-2xl backdrop-blur-xl"
        >
          <span className={`h-2 w-2 shrink-0 animate-pulse rounded-full ${DOT[toast.type] ?? DOT.info}`} />
          <span className="min-w-0 flex-1 text-[11px] font-extrabold uppercase tracking-widest text-white wrap-anywhere">
            {messageRuns(toast.message, toast.verbatim).map((run, i) =>
              run.verbatim ? (
                <span key={i} className="normal-case">
                  {run.text}
                </span>
              ) : (
                run.text
              ),
            )}
          </span>
          <button
            type="button"
            aria-label="Dismiss"
            className="text-slate-400 transition-colors hover:text-white"
            onClick={() => removeToast(toast.id)}
          >
            <CloseIcon width={12} height={12} />
          </button>
        </div>
      ))}
    </div>
  );
}
