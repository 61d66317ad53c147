// The crash view: the failure's message and stack, and ways to report it.
import { useState } from "react";
import { submitFeedback } from "../lib/feedback";
import { SUPPORT_EMAIL } from "../lib/config";
import { CopyIcon, MailIcon, RestartIcon, SendIcon, WarningIcon } from "./icons";

interface Props {
  message: string;
  stack: string;
  onReload?: () => void;
}

export function crashReportMailto(message: string, stack: string): string {
  const subject = "Pelu Crash Report";
  const body = `Hello,\n\nI encountered a crash in Pelu.\n\nError: ${message}\n\nStack:\n${stack}`;
  return `mailto:${SUPPORT_EMAIL}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}

export function copiedErrorDetails(message: string, stack: string): string {
  return `Error: ${message}\n\nStack Trace:\n${stack || "No stack trace available"}`;
}

export function ErrorFallbackView({ message, stack, onReload }: Props) {
  const [attachLogs, setAttachLogs] = useState(true);
  const [sending, setSending] = useState(false);
  const [result, setResult] = useState<"success" | "error" | null>(null);

  const copyLogs = async () => {
    try {
      await navigator.clipboard.writeText(copiedErrorDetails(message, stack));
    } finally {
      window.alert("Error details copied to clipboard!");
    }
  };
  const contactAdmin = () => {
    window.location.href = crashReportMailto(message, stack);
  };
  const sendReport = async () => {
    setResult(null);
    setSending(true);
    try {
      const reply = await submitFeedback({ type: "Crash", message: `${message}\n\n${stack}`, attachLogs });
      setResult(reply.success ? "success" : "error");
    } catch {
      setResult("error");
    } finally {
      setSending(false);
    }
  };
  const restart = () => (onReload ? onReload() : window.location.reload());

  const button =
    "flex items-center gap-2 rounded-lg border border-slate-700 bg-slate-800 px-3 py-2 text-xs font-bold text-slate-200 transition-colors hover:bg-slate-700 disabled:opacity-50";
  return (
    <div className="fixed inset-0 flex select-none items-center justify-center bg-slate-950 p-4 text-slate-200">
      <div className="crash-card-enter flex max-h-[95vh] w-full max-w-2xl flex-col overflow-hidden rounded-2xl border border-slate-800 bg-slate-900 shadow-2xl">
        <div className="flex items-center gap-3 border-b border-rose-500/20 bg-rose-500/10 px-6 py-4">
          <WarningIcon width={28} height={28} className="animate-pulse text-rose-400" />
          <div>
            <h1 className="text-lg font-black uppercase tracking-wide text-white">Kalm Connection Lost</h1>
            <p className="text-[11px] font-bold uppercase tracking-widest text-slate-400">A fatal core error occurred</p>
          </div>
        </div>
        <div className="flex-1 space-y-4 overflow-y-auto px-6 py-4">
          <div>
            <div className="mb-1 text-[10px] font-bold uppercase tracking-widest text-slate-500">Error Message</div>
            <div className="wrap-anywhere rounded-lg bg-slate-950 p-3 font-mono text-sm text-rose-300">{message}</div>
          </div>
          {stack ? (
            <div>
              <div className="mb-1 text-[10px] font-bold uppercase tracking-widest text-slate-500">Stack Trace</div>
              <pre className="max-h-[240px] overflow-auto whitespace-pre rounded-lg bg-slate-950 p-3 font-mono text-[11px] text-slate-400">
                {stack}
              </pre>
            </div>
          ) : null}
          <label className="flex items-center gap-2 text-xs text-slate-300">
            <input type="checkbox" checked={attachLogs} onChange={(e) => setAttachLogs(e.target.checked)} />
            Attach my recent logs to the report
          </label>
        </div>
        <div className="flex items-center justify-between gap-2 border-t border-slate-800 px-6 py-4">
          <div className="flex flex-wrap items-center gap-2">
            <button type="button" className={button} onClick={copyLogs}>
              <CopyIcon width={14} height={14} /> Copy Logs
            </button>
            <button type="button" className={button} onClick={contactAdmin}>
              <MailIcon width={14} height={14} /> Contact Admin
            </button>
            <button type="button" className={button} onClick={sendReport} disabled={sending}>
              <SendIcon width={14} height={14} /> {sending ? "Sending..." : "Send Report"}
            </button>
            {result === "success" ? <span className="text-xs font-bold text-emerald-400">Report sent</span> : null}
            {result === "error" ? <span className="text-xs font-bold text-rose-400">Failed to send</span> : null}
          </div>
          <button
            type="button"
            className="flex items-center gap-2 rounded-lg bg-indigo-600 px-4 py-2 text-xs font-bold text-white hover:bg-indigo-500"
            onClick={restart}
          >
            <RestartIcon width={14} height={14} /> Restart Kalm
          </button>
        </div>
      </div>
    </div>
  );
}
